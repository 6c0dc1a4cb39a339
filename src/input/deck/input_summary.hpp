#pragma once
// The input pre-check: a readable summary of a deck printed before the model is
// built, a verdict line, and the parse entry that reports both.
#include <functional>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "input/input_switches.hpp"
#include "model/model.hpp"

namespace quellarion {

// Summary lines of the deck at inp_path, each beginning with "[预检查] ".
// Lenient: throws nothing for any deck content.
std::vector<std::string> input_precheck_summary_lines(const std::string& inp_path);

// The verdict line: pass for a null error, else the refusal restated.
std::string input_precheck_verdict_line(const InputError* error);

// Reports the summary lines, parses the deck, refuses a model without
// elements and reports one verdict line. Every parse failure derived from
// std::exception leaves as InputError.
// switches: the deck reader's (the run's; the default is no switch set).
Model parse_inp_with_precheck(const std::string& inp_path, const std::function<void(const std::string&)>& report,
                              const InputSwitches& switches = kNoInputSwitches);

}  // namespace quellarion
