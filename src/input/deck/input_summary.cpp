/*
 * Describes a deck in a few tagged lines before it is interpreted and closes with a line saying
 * whether it was accepted. A walk over the deck and its includes feeds a BlockCollector, which
 * fills a Scan with keyword blocks in deck order, and summary_lines turns that Scan into text. The
 * order matters, because materials, contact properties and steps are grouped by which block
 * follows which. parse_inp_with_precheck lets the same walk also fill the lines of a ParseState,
 * reports the summary, then has parse_loaded_inp build the Model from those lines. The scan
 * refuses nothing itself: refusals come from the reader and end up in the verdict line.
 */
#include "input/deck/input_summary.hpp"

#include <cctype>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string_view>

#include "input/deck/deck_lines.hpp"
#include "input/deck/inp_parser.hpp"
#include "input/deck/parse_state.hpp"
#include "input/deck/keyword_canon.hpp"
#include "base/text.hpp"

namespace quellarion {

namespace {

// A plain character pointer, so it has to become a std::string before a literal can be added to
// it; hence the std::string(kTag) in the lines built below.
const char* const kTag = "[预检查] ";

// One keyword line with what the summary needs of the lines under it. Most data lines are counted
// and not kept, so a large mesh block costs little memory.
struct Block {
    std::string file;
    std::int32_t line = 0;
    std::string keyword;
    std::map<std::string, std::string> params;
    // The first data line always; every data line only for the keywords
    // whose summary reads them all (keeps_all_data_lines).
    std::vector<std::string> data_lines;
    // Data records: a line ending in a comma continues its record.
    std::uint64_t records = 0;
    // True while the last data line ended in a comma, which makes the next data line part of the
    // same record.
    bool continued = false;
};

// load_text reads a type from each line of the first three, and the amplitude branch counts the
// values of all lines. A summary that starts to read more than the first line of another keyword
// needs that keyword here too.
bool keeps_all_data_lines(const std::string& keyword) {
    return keyword == "*DLOAD" || keyword == "*DSLOAD" || keyword == "*DFLUX" || keyword == "*AMPLITUDE";
}

// What one walk found. The blocks stand in the order they were met, with the lines of an include
// between those of the file around it; unreadable speaks of the top deck alone.
struct Scan {
    std::vector<Block> blocks;
    std::vector<std::string> includes;
    std::vector<std::string> missing_includes;
    bool unreadable = false;
};

// The scan's use of the deck walk that the reader uses too: the same include
// resolution, depth limit and cycle refusal; what cannot be followed is
// listed, never thrown.
class BlockCollector : public DeckVisitor {
public:
    // Keeps a reference, so the Scan must outlive the collector.
    explicit BlockCollector(Scan& scan) : scan_(scan) {}

    void line(const std::string& text, const std::string& file, int number) override {
        // The view is used during this call alone; whatever a block keeps is copied into a string
        // of its own.
        const std::string_view line = comment_stripped_view(text);
        if (line.empty()) return;
        if (line[0] != '*') {
            // Data lines ahead of the first keyword belong to no block and are dropped.
            if (scan_.blocks.empty()) return;
            Block& b = scan_.blocks.back();
            // A record is counted at its first line, so this test must come before continued is
            // updated. The lines "1, 0.0," then "5.0" then "2, 1.0, 2.0" count as two: the second
            // finds continued set and adds nothing.
            if (!b.continued) ++b.records;
            b.continued = line.back() == ',';
            if (b.data_lines.empty() || keeps_all_data_lines(b.keyword)) b.data_lines.emplace_back(line);
            return;
        }
        scan_.blocks.push_back(keyword_block(std::string(line), file, number));
    }
    void include(const IncludeLine& inc) override {
        // The *INCLUDE line becomes a block too, so it is part of the keyword counts. Its value
        // then goes into one of the two include lists, with a placeholder when no value was given.
        scan_.blocks.push_back(keyword_block(strip_comment(inc.text), inc.file, inc.number));
        if (inc.value.empty())
            scan_.missing_includes.push_back("(未给 INPUT)");
        else if (!inc.refusal.empty())
            scan_.missing_includes.push_back(inc.value);
        else
            scan_.includes.push_back(inc.value);
    }
    // The parse that follows reports the read error with its place.
    void read_failed(const std::string&, const IncludeLine*, const std::string&) override {}

private:
    static Block keyword_block(const std::string& line, const std::string& file, int number) {
        Block b;
        b.file = file;
        b.line = number;
        // A keyword line that cannot be put in canonical form still yields a block, without
        // parameters: the scan lists it and leaves the refusal to the reader.
        try {
            CanonicalInputKeyword k = canonicalize_input_keyword(line);
            b.keyword = std::move(k.keyword);
            b.params = std::move(k.params);
        } catch (...) {
            // Takes the text before the first comma, or the whole line when there is none: "*Foo
            // bar, X=1" gives "*FOO BAR".
            b.keyword = ascii_upper(line.substr(0, line.find(',')));
            b.params.clear();
        }
        return b;
    }

    Scan& scan_;
};

void scan_file(const std::string& path, Scan& scan, int depth) {
    BlockCollector collector(scan);
    std::string error;
    // Only a failure on the top deck marks the scan unreadable. The error text is not used here.
    if (!walk_deck(path, depth, collector, error) && depth == 0) scan.unreadable = true;
}

std::uint64_t record_count(const Block& b) { return b.records; }

// An absent parameter and one without a value both come back empty; a caller that must tell them
// apart asks has_param as well, as the NLGEOM text does.
std::string param(const Block& b, const std::string& name) {
    const auto it = b.params.find(name);
    return it == b.params.end() ? std::string() : it->second;
}

bool has_param(const Block& b, const std::string& name) { return b.params.count(name) != 0; }

// Writes the parameters in name order, since the map is ordered, and one without a value as its
// bare name: ELSET=E1 and a bare GENERATE give "ELSET=E1, GENERATE". Names in excluded are left
// out, for callers that print them elsewhere.
std::string params_text(const std::map<std::string, std::string>& params,
                        const std::set<std::string>& excluded) {
    std::string r;
    for (const auto& [name, value] : params) {
        if (excluded.count(name)) continue;
        if (!r.empty()) r += ", ";
        r += name;
        if (!value.empty()) r += "=" + value;
    }
    return r;
}

// Blank pieces are dropped, so an index into the result counts filled fields and not columns: "1,
// , 3" gives two items, with "3" at index 1. Empty text gives no items.
std::vector<std::string> split_csv(const std::string& text) {
    std::vector<std::string> r;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const std::string piece =
            trim_blanks(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!piece.empty()) r.push_back(piece);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return r;
}

std::string join_items(const std::vector<std::string>& items, const std::string& sep) {
    std::string r;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) r += sep;
        r += items[i];
    }
    return r;
}

// Shows at most n items of the first data line. With n = 4, "1, 2, 3, 4, 5" becomes "1, 2, 3, 4,
// …", while a line of exactly four items gets no ellipsis.
std::string first_values(const Block& b, std::size_t n) {
    if (b.data_lines.empty()) return {};
    std::vector<std::string> items = split_csv(b.data_lines.front());
    const bool more = items.size() > n;
    if (more) items.resize(n);
    std::string r = join_items(items, ", ");
    if (more) r += ", …";
    return r;
}

// Decides how far a material reaches: in summary_lines the first keyword not in this set closes
// the open one. An option missing here would cut the material short, and the options after it
// would no longer be added to it.
bool is_material_option(const std::string& k) {
    static const std::set<std::string> s = {"*ELASTIC", "*PLASTIC", "*HYPERELASTIC", "*HYPERFOAM", "*DENSITY", "*EXPANSION",
         "*CREEP", "*VISCOELASTIC", "*CONDUCTIVITY", "*SPECIFIC HEAT", "*DAMPING",
         "*MULLINS EFFECT", "*UNIAXIAL TEST DATA", "*BIAXIAL TEST DATA", "*PLANAR TEST DATA",
         "*VOLUMETRIC TEST DATA", "*SIMPLE SHEAR TEST DATA", "*CYCLIC HARDENING", "*POTENTIAL",
         "*DEPVAR", "*USER MATERIAL", "*LATENT HEAT", "*DAMAGE INITIATION",
         "*DAMAGE EVOLUTION", "*HYPOELASTIC", "*POROUS ELASTIC", "*DRUCKER PRAGER",
         "*MOHR COULOMB", "*RATE DEPENDENT", "*ANNEAL TEMPERATURE", "*TRS", "*VISCOUS",
         "*SWELLING", "*CONCRETE"};
    return s.count(k) != 0;
}

// Plays the same part for a *SURFACE INTERACTION. With no interaction open these keywords fall
// through to the later branches, so a *FRICTION inside a step is listed among the items of the
// step.
bool is_interaction_option(const std::string& k) {
    static const std::set<std::string> s = {"*SURFACE BEHAVIOR", "*FRICTION", "*COHESIVE BEHAVIOR", "*CONTACT DAMPING",
                "*GAP CONDUCTANCE"};
    return s.count(k) != 0;
}

// Consulted only inside a step. A procedure not listed here would appear as an ordinary step item,
// and the step would be shown as having no procedure.
bool is_procedure(const std::string& k) {
    static const std::set<std::string> s = {"*STATIC", "*VISCO", "*DYNAMIC", "*FREQUENCY", "*BUCKLE", "*HEAT TRANSFER",
         "*COUPLED TEMPERATURE-DISPLACEMENT", "*MODAL DYNAMIC", "*STEADY STATE DYNAMICS",
         "*COMPLEX FREQUENCY", "*SOILS", "*DIRECT CYCLIC", "*MASS DIFFUSION", "*ANNEAL",
         "*GEOSTATIC", "*COUPLED THERMAL-ELECTRICAL", "*DYNAMIC TEMPERATURE-DISPLACEMENT",
         "*SUBSTRUCTURE GENERATE", "*RANDOM RESPONSE", "*RESPONSE SPECTRUM",
         "*MATRIX GENERATE"};
    return s.count(k) != 0;
}

bool is_load(const std::string& k) {
    static const std::set<std::string> s = {"*CLOAD", "*DLOAD", "*DSLOAD", "*TEMPERATURE", "*DFLUX", "*CFLUX", "*DSFLUX",
                "*FILM", "*SFILM", "*RADIATE", "*SRADIATE", "*CFILM", "*INERTIA RELIEF"};
    return s.count(k) != 0;
}

// *TIE counts as contact here, although the deck reader sets its constraint flag for it; the two
// groupings serve different ends and need not agree.
bool is_contact(const std::string& k) {
    static const std::set<std::string> s = {"*CONTACT PAIR", "*CONTACT", "*CONTACT INCLUSIONS", "*CONTACT EXCLUSIONS",
                "*CONTACT PROPERTY ASSIGNMENT", "*TIE", "*CLEARANCE", "*CONTACT INTERFERENCE",
                "*CONTACT CONTROLS", "*CHANGE FRICTION", "*MODEL CHANGE"};
    return s.count(k) != 0;
}

bool is_constraint(const std::string& k) {
    static const std::set<std::string> s = {"*EQUATION", "*MPC", "*COUPLING", "*KINEMATIC", "*DISTRIBUTING",
                "*RIGID BODY", "*CYCLIC SYMMETRY MODEL", "*KINEMATIC COUPLING",
                "*EMBEDDED ELEMENT", "*RELEASE"};
    return s.count(k) != 0;
}

// Keeps these requests out of the item list of a step. They still show in the keyword counts,
// which cover all blocks.
bool is_output_request(const std::string& k) {
    static const std::set<std::string> s = {"*OUTPUT", "*NODE OUTPUT", "*ELEMENT OUTPUT", "*NODE PRINT", "*EL PRINT",
                "*NODE FILE", "*EL FILE", "*ENERGY PRINT", "*CONTACT OUTPUT", "*RESTART",
                "*MONITOR", "*CONTROLS", "*PRINT"};
    return s.count(k) != 0;
}

bool is_section_keyword(const std::string& k) {
    static const std::string suffix = " SECTION";
    // The suffix has eight characters, so the length test keeps the subtraction from wrapping
    // below zero and asks for at least one character before it. *PRE-TENSION SECTION passes as
    // well and is listed with the sections.
    return k.size() > 8 && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Writes one option of a material as short text. The elastic and plastic branches name the values
// they show; the others print parameters and leading values as they stand. Only the first data
// line is quoted, and further records appear as a count.
std::string material_option_text(const Block& b) {
    const std::string& k = b.keyword;
    const std::uint64_t r = record_count(b);
    std::string t = k;
    const std::set<std::string> none;
    if (k == "*ELASTIC") {
        const std::string type = ascii_upper(param(b, "TYPE"));
        if (!type.empty()) t += " TYPE=" + type;
        if (!b.data_lines.empty()) {
            const std::vector<std::string> items = split_csv(b.data_lines.front());
            // With no TYPE or with ISOTROPIC, the first two items are labelled: "210000, 0.3"
            // gives "E=210000, nu=0.3". Other types, or a line with a single item, are shown as an
            // unlabelled list.
            if ((type.empty() || type == "ISOTROPIC") && items.size() >= 2)
                t += " E=" + items[0] + ", nu=" + items[1];
            else if (!items.empty())
                t += " " + first_values(b, 8);
        }
        const std::string moduli = param(b, "MODULI");
        if (!moduli.empty()) t += " MODULI=" + moduli;
        // More than one record is presented as a temperature table, with the number of records as
        // its rows.
        if (r > 1) t += "（温度表 " + std::to_string(r) + " 行）";
    } else if (k == "*PLASTIC") {
        const std::string hardening = param(b, "HARDENING");
        // The default is written out, so a reader can tell a hardening rule that was given from
        // one that was implied.
        t += " HARDENING=" + (hardening.empty() ? std::string("ISOTROPIC（默认）") : hardening);
        t += " " + std::to_string(r) + " 点";
        if (!b.data_lines.empty()) {
            const std::vector<std::string> items = split_csv(b.data_lines.front());
            if (!items.empty()) t += "，初始屈服 " + items[0];
        }
    } else if (k == "*HYPERELASTIC" || k == "*HYPERFOAM") {
        const std::string p = params_text(b.params, none);
        t += " " + (p.empty() ? std::string("(默认参数)") : p);
        if (!b.data_lines.empty()) t += " 系数 " + first_values(b, 8);
    } else {
        const std::string p = params_text(b.params, none);
        if (!p.empty()) t += " " + p;
        if (!b.data_lines.empty()) t += " " + first_values(b, 6);
        if (r > 1) t += "（" + std::to_string(r) + " 行）";
    }
    return t;
}

// Also used for a *BOUNDARY outside a step, which then shows its parameters and record count
// without the list of types.
std::string load_text(const Block& b) {
    std::string t = b.keyword;
    const std::string p = params_text(b.params, {});
    if (!p.empty()) t += "(" + p + ")";
    t += " " + std::to_string(record_count(b)) + " 行";
    if (b.keyword == "*DLOAD" || b.keyword == "*DSLOAD" || b.keyword == "*DFLUX") {
        // A set, so each type appears once and in sorted order: the lines "E1, P, 5." and "E2,
        // grav, 9.8" and "E3, P, 2." give "[GRAV/P]".
        std::set<std::string> types;
        for (const std::string& d : b.data_lines) {
            const std::vector<std::string> items = split_csv(d);
            // The type is the second item of the line; a line with fewer items adds none.
            if (items.size() >= 2) types.insert(ascii_upper(items[1]));
        }
        if (!types.empty())
            t += " [" + join_items(std::vector<std::string>(types.begin(), types.end()), "/") +
                 "]";
    }
    return t;
}

// Caps a group at 20 lines, so a deck with very many sections or loads keeps a readable summary.
// 23 items give 20 lines and one more saying that 3 are left out.
void add_limited(std::vector<std::string>& out, const std::string& prefix,
                 const std::vector<std::string>& items) {
    const std::size_t shown = items.size() < 20 ? items.size() : 20;
    for (std::size_t i = 0; i < shown; ++i) out.push_back(kTag + prefix + items[i]);
    if (items.size() > 20)
        out.push_back(kTag + prefix + "…另 " + std::to_string(items.size() - 20) +
                      " 项未逐条列出");
}

std::string item_with_params(const Block& b) {
    std::string t = b.keyword;
    const std::string p = params_text(b.params, {});
    if (!p.empty()) t += " " + p;
    return t;
}

// Finds the first block of a keyword for a refusal that has no line. It walks the deck again, as
// the Scan made for the summary is gone by then. Without a keyword, or when none matches, it
// returns an empty text that can be appended as it is.
std::string keyword_location_hint(const std::string& inp_path, const std::string& keyword) {
    if (keyword.empty()) return {};
    Scan scan;
    scan_file(inp_path, scan, 0);
    for (const Block& b : scan.blocks) {
        if (b.keyword == keyword)
            return " | 该关键字首次出现于 " + b.file + ":" + std::to_string(b.line);
    }
    return {};
}

// Works in two passes over the blocks: the first gathers the keyword and mesh counts, the second
// groups materials, contact properties and steps. Nothing is checked here.
std::vector<std::string> summary_lines(const Scan& scan, const std::string& inp_path) {
    std::vector<std::string> out;
    if (scan.unreadable) {
        out.push_back(std::string(kTag) + "输入摘要: 无法读取 " + inp_path);
        return out;
    }

    std::vector<std::string> order;
    std::map<std::string, std::int32_t> counts;
    for (const Block& b : scan.blocks) {
        // operator[] starts a new keyword at zero, so the test holds at its first block alone.
        // order thus keeps the sequence of first appearance, which the sorted map loses.
        if (counts[b.keyword]++ == 0) order.push_back(b.keyword);
    }
    std::string header = std::string(kTag) + "输入摘要: 关键字 " +
                         std::to_string(scan.blocks.size()) + " 个（" +
                         std::to_string(order.size()) + " 种）, *INCLUDE " +
                         std::to_string(scan.includes.size()) + " 个";
    if (!scan.missing_includes.empty())
        header += "，缺失 " + std::to_string(scan.missing_includes.size()) + " 个";
    out.push_back(header);
    // Ten keywords to a line: 23 kinds make lines of 10, 10 and 3.
    for (std::size_t i = 0; i < order.size(); i += 10) {
        std::vector<std::string> group;
        for (std::size_t j = i; j < order.size() && j < i + 10; ++j)
            group.push_back(order[j] + "×" + std::to_string(counts[order[j]]));
        out.push_back(std::string(kTag) + "关键字: " + join_items(group, ", "));
    }
    for (const std::string& inc : scan.includes) out.push_back(std::string(kTag) + "*INCLUDE: " + inc);
    for (const std::string& inc : scan.missing_includes)
        out.push_back(std::string(kTag) + "*INCLUDE: " + inc + "（未找到）");

    std::uint64_t node_count = 0;
    std::vector<std::string> type_order;
    std::map<std::string, std::uint64_t> type_counts;
    std::uint64_t element_count = 0;
    // Separate from the element count, so an *ELEMENT block without data is still shown, as its
    // type with ×0.
    bool any_element_block = false;
    for (const Block& b : scan.blocks) {
        if (b.keyword == "*NODE") node_count += record_count(b);
        if (b.keyword == "*ELEMENT") {
            any_element_block = true;
            std::string type = ascii_upper(param(b, "TYPE"));
            if (type.empty()) type = "(未给 TYPE)";
            if (!type_counts.count(type)) type_order.push_back(type);
            // Records, not physical lines: an element whose node list runs over two lines through
            // a trailing comma counts once.
            const std::uint64_t n = record_count(b);
            type_counts[type] += n;
            element_count += n;
        }
    }
    std::string mesh = std::string(kTag) + "节点 " + std::to_string(node_count) + " | 单元 " +
                       std::to_string(element_count);
    if (any_element_block) {
        std::vector<std::string> items;
        for (const std::string& t : type_order)
            items.push_back(t + "×" + std::to_string(type_counts[t]));
        mesh += "（" + join_items(items, ", ") + "）";
    }
    out.push_back(mesh);

    std::vector<std::string> materials, sections, interactions, contacts, constraints, initial,
        boundaries, loads, amplitudes, steps;
    // A name that is not empty marks a material or interaction as open. That is why unnamed ones
    // get a placeholder below: with an empty name their options would not be collected.
    std::string material_name, material_text;
    std::string interaction_name, interaction_text;
    bool in_step = false;
    std::string step_header, procedure;
    std::uint64_t boundary_rows = 0;
    std::vector<std::string> step_items;
    std::int32_t step_counter = 0;

    // The three closers do nothing when their item is not open, so they can be called at any
    // boundary without a test beforehand. Each one also resets what it collected, ready for the
    // next item.
    const auto close_material = [&] {
        if (material_name.empty()) return;
        materials.push_back(material_name + ": " +
                            (material_text.empty() ? std::string("(无材料行为)") : material_text));
        material_name.clear();
        material_text.clear();
    };
    const auto close_interaction = [&] {
        if (interaction_name.empty()) return;
        interactions.push_back(interaction_name + ": " +
                               (interaction_text.empty() ? std::string("(无接触属性)")
                                                         : interaction_text));
        interaction_name.clear();
        interaction_text.clear();
    };
    const auto close_step = [&] {
        if (!in_step) return;
        std::string line =
            step_header + " | " + (procedure.empty() ? std::string("(未给分析过程)") : procedure);
        // The boundary rows of a step are one sum over its *BOUNDARY blocks: blocks of 3 and 2
        // records show as 5.
        if (boundary_rows != 0) line += " | 边界 " + std::to_string(boundary_rows) + " 行";
        if (!step_items.empty()) line += " | " + join_items(step_items, "; ");
        steps.push_back(line);
        in_step = false;
        procedure.clear();
        step_items.clear();
        boundary_rows = 0;
    };

    for (const Block& b : scan.blocks) {
        const std::string& k = b.keyword;
        // Closing comes before the branches. A second *MATERIAL is not an option of the first, so
        // the first is stored here before its name is overwritten; *SURFACE INTERACTION works the
        // same way.
        if (!material_name.empty() && !is_material_option(k)) close_material();
        if (!interaction_name.empty() && !is_interaction_option(k)) close_interaction();

        if (k == "*MATERIAL") {
            material_name = param(b, "NAME");
            if (material_name.empty()) material_name = "(未命名)";
            material_text.clear();
        } else if (is_material_option(k) && !material_name.empty()) {
            if (!material_text.empty()) material_text += " | ";
            material_text += material_option_text(b);
        } else if (k == "*SURFACE INTERACTION") {
            interaction_name = param(b, "NAME");
            if (interaction_name.empty()) interaction_name = "(未命名)";
            interaction_text.clear();
        } else if (is_interaction_option(k) && !interaction_name.empty()) {
            std::string item = item_with_params(b);
            if (!b.data_lines.empty()) item += " " + first_values(b, 4);
            if (!interaction_text.empty()) interaction_text += "; ";
            interaction_text += item;
        } else if (k == "*STEP") {
            // Stores a step that was not ended by *END STEP before the new one takes over its
            // variables.
            close_step();
            in_step = true;
            ++step_counter;
            step_header = "步 " + std::to_string(step_counter);
            const std::string name = param(b, "NAME");
            if (!name.empty()) step_header += " " + name;
            step_header += " NLGEOM=";
            // Three cases: no NLGEOM shows the default NO, a bare NLGEOM shows YES, and a given
            // value is shown in upper case.
            if (!has_param(b, "NLGEOM"))
                step_header += "NO（默认）";
            else if (param(b, "NLGEOM").empty())
                step_header += "YES";
            else
                step_header += ascii_upper(param(b, "NLGEOM"));
            if (has_param(b, "INC")) step_header += " INC=" + param(b, "INC");
            if (has_param(b, "AMPLITUDE"))
                step_header += " AMPLITUDE=" + ascii_upper(param(b, "AMPLITUDE"));
            // The four parameters already written above are excluded, so none appears twice in the
            // header.
            const std::string rest = params_text(b.params, {"NAME", "NLGEOM", "INC", "AMPLITUDE"});
            if (!rest.empty()) step_header += " " + rest;
        } else if (k == "*END STEP") {
            close_step();
        } else if (in_step && is_procedure(k)) {
            // Assigned, not appended: if a step holds two procedures, the later one is shown.
            procedure = k;
            const std::string p = params_text(b.params, {});
            if (!p.empty()) procedure += "(" + p + ")";
            const std::string v = first_values(b, 6);
            if (!v.empty()) procedure += " 时间/增量 " + v;
        } else if (in_step && k == "*BOUNDARY") {
            boundary_rows += record_count(b);
        } else if (!in_step && k == "*BOUNDARY") {
            boundaries.push_back(load_text(b));
        } else if (is_load(k)) {
            (in_step ? step_items : loads).push_back(load_text(b));
        } else if (is_section_keyword(k)) {
            std::string item = item_with_params(b);
            const std::string v = first_values(b, 6);
            if (!v.empty()) item += " 数据 " + v;
            sections.push_back(item);
        } else if (is_contact(k) || is_constraint(k)) {
            std::string item = item_with_params(b);
            if (!b.data_lines.empty())
                item += " 数据 " + std::to_string(record_count(b)) + " 行";
            // Contact inside a step is listed with that step, but a constraint goes to the general
            // list wherever it stands.
            if (is_contact(k))
                (in_step ? step_items : contacts).push_back(item);
            else
                constraints.push_back(item);
        } else if (k == "*AMPLITUDE") {
            std::string item = param(b, "NAME");
            const std::string p = params_text(b.params, {"NAME"});
            if (!p.empty()) item += "(" + p + ")";
            std::uint64_t values = 0;
            // Counts single values over all lines, not records or pairs: a line "0., 0., 1., 1."
            // adds 4.
            for (const std::string& d : b.data_lines) values += split_csv(d).size();
            item += " 数据 " + std::to_string(values) + " 个值";
            amplitudes.push_back(item);
        } else if (k == "*INITIAL CONDITIONS") {
            initial.push_back("TYPE=" + ascii_upper(param(b, "TYPE")) + " " +
                              std::to_string(record_count(b)) + " 行");
        } else if (in_step && !is_output_request(k)) {
            // Inside a step a keyword that no branch above took is still listed by name. Outside a
            // step it shows in the keyword counts alone.
            std::string item = k;
            const std::string p = params_text(b.params, {});
            if (!p.empty()) item += "(" + p + ")";
            step_items.push_back(item);
        }
    }
    // No further keyword comes to close what is still open at the end of the deck; without these
    // calls the last material, interaction or unended step would be missing.
    close_material();
    close_interaction();
    close_step();

    // The groups come out in this fixed order, whatever their order in the deck, with the steps
    // last. An empty group adds no line.
    add_limited(out, "材料 ", materials);
    add_limited(out, "截面: ", sections);
    add_limited(out, "接触属性 ", interactions);
    add_limited(out, "接触/绑定: ", contacts);
    add_limited(out, "约束: ", constraints);
    add_limited(out, "初始条件: ", initial);
    add_limited(out, "边界(模型级): ", boundaries);
    add_limited(out, "载荷(模型级): ", loads);
    add_limited(out, "幅值: ", amplitudes);
    if (steps.empty()) out.push_back(std::string(kTag) + "分析步: 无 *STEP");
    add_limited(out, "", steps);
    return out;
}

}  // namespace

// The summary alone: the deck is scanned but not interpreted, so the result says nothing on
// whether the reader would accept it.
std::vector<std::string> input_precheck_summary_lines(const std::string& inp_path) {
    Scan scan;
    scan_file(inp_path, scan, 0);
    return summary_lines(scan, inp_path);
}

// A null error means acceptance. Otherwise the fields of the diagnostic are joined into one line;
// a missing keyword or source gets a placeholder, and an empty parameter or detail is left out.
std::string input_precheck_verdict_line(const InputError* error) {
    if (!error) return std::string(kTag) + "判定: 通过（关键字与参数均在支持范围内）";
    const InputDiagnostic& d = error->diagnostic;
    std::string s = std::string(kTag) + "判定: 拒绝 | 错误码 " + input_error_code_name(d.code);
    s += " | 关键字 " + (d.keyword.empty() ? std::string("(未定位)") : d.keyword);
    if (!d.parameter.empty()) s += " | 参数 " + d.parameter;
    // A line below 1 means the refusal has no place of its own, and the text then calls it a check
    // on the whole model.
    s += " | 位置 " + (d.source.empty() ? std::string("(未知)") : d.source) + ":" +
         (d.line >= 1 ? std::to_string(d.line) : std::string("(模型级检查)"));
    if (!d.detail.empty()) s += " | 说明 " + d.detail;
    return s;
}

Model parse_inp_with_precheck(const std::string& inp_path, const std::function<void(const std::string&)>& report,
                              const InputSwitches& switches) {
    // One read of the deck and its includes serves the summary and the reader;
    // what stops the reader is raised after the summary, as a read of its own
    // would raise it.
    ParseState state;
    state.switches = switches;
    // Holds what stopped the reading, so that the summary is still reported before it is raised.
    std::exception_ptr unread;
    {
        // This scope ends before the parse, so the blocks of the scan are not held in memory while
        // the Model is built.
        Scan scan;
        BlockCollector collector(scan);
        if (!load_inp_lines_watched(inp_path, state.lines, state.line_files, state.line_numbers, collector, unread))
            scan.unreadable = true;
        for (const std::string& line : summary_lines(scan, inp_path)) report(line);
    }
    // A refusal that already names its line gets no hint, which also spares the second walk over
    // the deck.
    const auto hint_for = [&](const InputError& e) {
        return e.diagnostic.line >= 1 ? std::string()
                                      : keyword_location_hint(inp_path, e.diagnostic.keyword);
    };
    try {
        // Raised inside the try, so a failed read gets its verdict line through the same handlers
        // as a refused keyword.
        if (unread) std::rethrow_exception(unread);
        Model model = parse_loaded_inp(state, inp_path);
        if (model.elements.empty()) {
            InputDiagnostic d;
            d.code = InputErrorCode::INVALID_INPUT;
            d.keyword = "*ELEMENT";
            d.source = inp_path;
            d.line = 0;
            d.detail = "输入没有任何单元，无法求解（可能是 *INCLUDE 片段或依赖其他作业的文件）";
            throw InputError(d);
        }
        report(input_precheck_verdict_line(nullptr));
        return model;
    } catch (const InputError& e) {
        report(input_precheck_verdict_line(&e) + hint_for(e));
        throw;
    } catch (const std::exception& e) {
        // Other exceptions of the reader are turned into an InputError, so the verdict line has a
        // diagnostic to print and the caller receives the same type as for a refused deck.
        const InputError converted = make_parse_input_error(e, inp_path);
        report(input_precheck_verdict_line(&converted) + hint_for(converted));
        throw converted;
    }
}

}  // namespace quellarion
