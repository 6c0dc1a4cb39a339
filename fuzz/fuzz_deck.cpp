// libFuzzer target for the deck reader: each input is written as a deck file in
// a private scratch folder, then read through the pre-check and the parser.
// The only outcome allowed besides a model is the documented refusal, an
// InputError; anything else escaping, a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/input_diagnostics.hpp"
#include "input/deck/input_summary.hpp"

namespace {

std::string scratch_dir;
std::string deck_path;

// A small fragment a fuzzed deck may include by its plain name.
const char* const kFragment =
    "*NODE\n1, 0., 0., 0.\n2, 1., 0., 0.\n3, 1., 1., 0.\n4, 0., 1., 0.\n"
    "*NSET, NSET=PART_NODES\n1, 2, 3, 4\n";

// Includes stay inside the scratch folder and never name the deck itself:
// a path separator or drive colon could reach any file of the machine, and a
// self-include is a cycle the reader refuses by depth, which is slow by design.
bool include_is_confined(const std::string& line) {
    std::string squeezed;
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        squeezed += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (squeezed.empty() || squeezed[0] != '*') return true;
    if (squeezed.find("INCL") == std::string::npos) return true;
    return squeezed.find_first_of("/\\:") == std::string::npos &&
           squeezed.find("FUZZ") == std::string::npos;
}

bool deck_is_confined(const std::uint8_t* data, std::size_t size) {
    std::string line;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n' || data[i] == '\r') {
            if (!include_is_confined(line)) return false;
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    return true;
}

void write_file(const std::string& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "fuzz_deck: cannot write %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char templ[] = "/tmp/qlr_fuzz_XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("fuzz_deck: mkdtemp");
        std::abort();
    }
    scratch_dir = templ;
    deck_path = scratch_dir + "/fuzz_input.inp";
    const std::string fragment(kFragment);
    write_file(scratch_dir + "/part.inp", fragment.data(), fragment.size());
    std::atexit([] {
        ::unlink((scratch_dir + "/part.inp").c_str());
        ::unlink(deck_path.c_str());
        ::rmdir(scratch_dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!deck_is_confined(data, size)) return -1;  // not added to the corpus
    write_file(deck_path, reinterpret_cast<const char*>(data), size);
    std::size_t report_bytes = 0;
    try {
        quellarion::parse_inp_with_precheck(
            deck_path, [&](const std::string& line) { report_bytes += line.size(); });
    } catch (const quellarion::InputError& error) {
        report_bytes += quellarion::input_precheck_verdict_line(&error).size();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fuzz_deck: undocumented exception escaped: %s\n", error.what());
        std::abort();
    }
    return 0;
}
