/*
 * Checks the interning of texts as dense numbers and the hash table of ids. A new text gets the
 * next number, a known one gets its old number back, and the bytes handed out for a number must
 * stay where they are as the store grows. The table is tested directly with made-up hashes, where
 * the caller's callback decides whether a candidate id is equal.
 */
#include "kit/InternedText.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

TEST(KitInternedText, NumbersTextsInOrderOfFirstAppearance) {
    struct TCase {
        std::string Text;
        std::uint32_t Id;
        bool Added;
    };
    // The runs of three and four NULs differ only in length, so they get separate ids only if the
    // length counts and a NUL does not end the text.
    const TCase cases[] = {
        {"192.0.2.1", 0, true}, {"", 1, true},       {"192.0.2.1", 0, false},
        {std::string(3, '\0'), 2, true}, {std::string(4, '\0'), 3, true}, {"", 1, false},
    };
    kx::TInternedText texts;
    for (const TCase& c : cases) {
        bool added = false;
        EXPECT_EQ(texts.Intern(c.Text, &added), c.Id) << c.Text;
        EXPECT_EQ(added, c.Added) << c.Text;
        EXPECT_EQ(texts.Text(c.Id), c.Text);
    }
    EXPECT_EQ(texts.Size(), 4u);
    EXPECT_EQ(texts.Find("192.0.2.1"), 0u);
    EXPECT_EQ(texts.Find("192.0.2.2"), kx::TInternedText::kNone);
}

TEST(KitInternedText, GrowsWithoutLosingATextAndKeepsTheirBytesInPlace) {
    kx::TInternedText texts;
    std::unordered_map<std::string, std::uint32_t> expected;
    std::vector<const char*> places;
    // Long texts too, so that the byte blocks fill and a text larger than
    // a block gets one of its own.
    for (std::uint32_t i = 0; i < 100000; ++i) {
        // 100003 is prime and larger than the loop count, so the products give no remainder twice:
        // the texts are all different but come in scattered order. The largest product, 99999 *
        // 7919, still fits 32 bits.
        std::string text = "agent/" + std::to_string(i * 7919u % 100003u);
        if (i % 10000 == 0)
            text += std::string(3u << 20, 'x');
        const std::uint32_t id = texts.Intern(text);
        const auto [at, added] = expected.emplace(text, id);
        ASSERT_EQ(at->second, id);
        // Pushing only for new texts keeps places indexed by id, since ids are handed out without
        // gaps in order of first appearance.
        if (added)
            places.push_back(texts.Text(id).data());
    }
    for (const auto& [text, id] : expected) {
        ASSERT_EQ(texts.Find(text), id);
        ASSERT_EQ(texts.Text(id), text);
        // Compared after all the insertions, so a text moved by later growth would fail here even
        // with its content intact.
        ASSERT_EQ(texts.Text(id).data(), places[id]);
    }
}

TEST(KitIdTable, AsksEqualOnlyOfIdsOfTheSameTag) {
    kx::TIdTable table;
    // Two hashes of one tag with different home bits and one of another.
    const std::uint64_t a = 0x1234567800000001ull, b = 0x1234567800000002ull, c = 0x8765432100000001ull;
    bool added = false;
    EXPECT_EQ(table.FindOrInsert(a, 0, [](std::uint32_t) { return false; }, added), 0u);
    EXPECT_TRUE(added);
    int asked = 0;
    // The callback would accept whatever id it is asked about, so a question across tags would
    // return 0 instead of inserting 1.
    EXPECT_EQ(table.FindOrInsert(c, 1, [&](std::uint32_t) { return ++asked, true; }, added), 1u);
    EXPECT_TRUE(added);
    EXPECT_EQ(asked, 0);
    // b was never inserted, but it shares the upper half 0x12345678 with a, so id 0 is offered and
    // the callback's answer alone settles the result.
    EXPECT_EQ(table.Find(b, [](std::uint32_t id) { return id == 0; }), 0u);
    EXPECT_EQ(table.Find(b, [](std::uint32_t) { return false; }), kx::TIdTable::kNone);
    EXPECT_EQ(table.Count(), 2u);
}

} // namespace
