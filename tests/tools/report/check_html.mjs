// Reads a page that kxlog report wrote with parse5, a parser that follows the
// HTML standard and reports every parse error, and prints what the tests
// check, one fact a line:
//
//   error CODE LINE:COL        a parse error, or markup that only parses by
//                              the standard's recovery: an element whose end
//                              tag is missing, an element the parser had to
//                              make up or to move, an end tag that closes
//                              nothing
//   element NAME               an element that loads or runs something
//                              (script, link, img, iframe, object, embed, base,
//                              audio, video, source, form, meta refresh)
//   external WHERE VALUE       a reference that could load something: an
//                              attribute naming a URL, @import or url() in CSS
//   csp VALUE                  the page's content security policy
//   section ID TEXT            the text of each section, blanks collapsed
//   finding SEVERITY RULE      the rows of the findings table, in order
//   body TEXT                  the text of the whole body, blanks collapsed
//
// Usage: node check_html.mjs PAGE.html. Exit 2 when parse5 is missing (run
// npm ci in this folder; scripts/test does) or the page cannot be read.
import { readFileSync } from 'node:fs';

let parse;
try {
    ({ parse } = await import('parse5'));
} catch (e) {
    console.error('check_html: parse5 is not installed here: run "npm ci" in tests/tools/report (scripts/test does): ' +
        e.message);
    process.exit(2);
}

const page = process.argv[2];
let html;
try {
    html = readFileSync(page, 'utf8');
} catch (e) {
    console.error(`check_html: cannot read ${page}: ${e.message}`);
    process.exit(2);
}

const lines = [];
const say = (...parts) => lines.push(parts.join(' ').replace(/[\r\n]+/g, ' '));
const document = parse(html, {
    sourceCodeLocationInfo: true,
    onParseError: (e) => say('error', e.code, `${e.startLine}:${e.startCol}`),
});

const loading = new Set(['script', 'link', 'img', 'iframe', 'frame', 'object', 'embed', 'base', 'audio', 'video',
    'source', 'track', 'form', 'image', 'use', 'feimage', 'portal']);
const urlAttributes = new Set(['src', 'href', 'xlink:href', 'srcset', 'action', 'formaction', 'data', 'poster',
    'background', 'cite', 'longdesc', 'ping', 'manifest', 'codebase', 'archive']);

// The text of a node as a reader sees it: a block's text apart from its
// neighbours', inline text run on.
const blocks = new Set(['p', 'div', 'td', 'th', 'tr', 'table', 'h1', 'h2', 'h3', 'li', 'ul', 'section', 'article',
    'header', 'footer', 'br', 'svg', 'text', 'title', 'style']);
function textOf(node) {
    if (node.nodeName === '#text')
        return node.value;
    const inner = (node.childNodes || []).map(textOf).join('');
    return blocks.has(node.tagName) ? ` ${inner} ` : inner;
}
const collapsed = (text) => text.replace(/\s+/g, ' ').trim();
const attribute = (node, name) => (node.attrs || []).find((a) => a.name === name)?.value;

function checkCss(where, css) {
    if (/@import/i.test(css))
        say('external', where, '@import');
    for (const m of css.matchAll(/url\s*\(([^)]*)\)/gi))
        say('external', where, `url(${m[1]})`);
    if (/image-set\s*\(|src\s*\(/i.test(css))
        say('external', where, 'image-set or src()');
}

const voidElements = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source',
    'track', 'wbr']);
// Elements a page may leave to the parser: the document's frame and a
// table's body.
const impliedElements = new Set(['html', 'head', 'body', 'tbody']);
let endTags = 0;
let lastStart = -1;

function checkMarkup(node) {
    const name = node.tagName;
    const where = node.sourceCodeLocation;
    if (!where || !where.startTag) {
        if (!impliedElements.has(name))
            say('error', `implied-element-${name}`, where ? `${where.startLine}:${where.startCol}` : '-');
        return;
    }
    if (where.startOffset < lastStart)
        say('error', `moved-element-${name}`, `${where.startLine}:${where.startCol}`);
    lastStart = where.startOffset;
    if (where.endTag) {
        ++endTags;
        return;
    }
    const start = html.slice(where.startTag.startOffset, where.startTag.endOffset);
    const selfClosed = node.namespaceURI !== 'http://www.w3.org/1999/xhtml' && start.endsWith('/>');
    if (!voidElements.has(name) && !selfClosed)
        say('error', `unclosed-element-${name}`, `${where.startLine}:${where.startCol}`);
}

function walk(node) {
    const name = node.tagName;
    if (name) {
        checkMarkup(node);
        if (loading.has(name))
            say('element', name);
        if (name === 'meta') {
            const equiv = (attribute(node, 'http-equiv') || '').toLowerCase();
            if (equiv === 'refresh')
                say('element', 'meta-refresh');
            if (equiv === 'content-security-policy')
                say('csp', attribute(node, 'content'));
        }
        for (const a of node.attrs || []) {
            if (urlAttributes.has(a.name) || a.name.endsWith(':href'))
                say('external', `attribute ${a.name}`, a.value);
            if (a.name.startsWith('on'))
                say('external', `handler ${a.name}`, a.value);
            if (a.name === 'style')
                checkCss(`style attribute of ${name}`, a.value);
        }
        if (name === 'style')
            checkCss('style element', textOf(node));
        if (name === 'section')
            say('section', attribute(node, 'id') || '-', collapsed(textOf(node)));
        if (name === 'tr' && /^f[0-9]+$/.test(attribute(node, 'id') || '')) {
            const cells = node.childNodes.filter((c) => c.tagName === 'td');
            const rule = cells[1]?.childNodes.find((c) => c.tagName === 'code');
            say('finding', collapsed(textOf(cells[0])), collapsed(textOf(rule)));
        }
        if (name === 'body')
            say('body', collapsed(textOf(node)));
    }
    for (const child of node.childNodes || [])
        walk(child);
    if (node.content)
        walk(node.content);
}
walk(document);
const written = (html.match(/<\/[a-zA-Z]/g) || []).length;
if (written !== endTags)
    say('error', 'stray-end-tags', `${written - endTags}`);
process.stdout.write(lines.join('\n') + '\n');
