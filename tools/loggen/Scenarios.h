// Logs with one abuse planted in ordinary traffic, for the tests, the README
// and anyone trying the findings: kxloggen --scenario NAME.
#pragma once

#include "session_log/LogWriter.h"

#include <string>
#include <string_view>
#include <vector>

struct TScenario {
    std::vector<TLogRecord> Records; // in the order of their stamps
    std::string Rule;    // the rule it raises
    std::string Subject; // about this session id, address or minute (UTF-8)
    double First = 0.0;  // the stamps of the first and last planted record
    double Last = 0.0;
};

// hijack, fixation, replay, stuffing, scraper, surge.
std::vector<std::string> ScenarioNames();
// What the scenario plants, in one line.
std::string ScenarioDescription(std::string_view name);

// The ordinary traffic of options (its records, its session count and its
// seed) with the abuse of the scenario planted two thirds of the way in; an
// empty Rule for an unknown name. The ordinary traffic keeps no content field
// named like a session id, so that it raises nothing above info by itself.
TScenario BuildScenario(std::string_view name, const TGenerateOptions& options);

// Writes the scenario's log (header from options) to stream.
void WriteScenario(TStream& stream, const TScenario& scenario, const TGenerateOptions& options);
