// *TIE and *CYCLIC SYMMETRY MODEL. An ordinary tie becomes a TieDef for the
// constraint build; a cyclic-symmetry tie is held until the last line and
// expanded into equations (cyclic_symmetry.cpp).

#include <cmath>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

// Reads surface ties and the cyclic-symmetry axis into the parse state. A tie is checked and named
// once, then takes one of two paths: a cyclic one joins a pending list with its site, an ordinary
// one goes into the model while its site is listed separately. The sector count and axis points
// are written into a single shared record. Refusals are raised before the line index moves past
// the data, so they name the keyword line.
std::string line_prefix(const ParseState& state) { return keyword_line_prefix(state); }

void handle_tie(ParseState& state) {
    // Surface names inside a part are part-local; nothing copies the tie per instance.
    if (state.part_open)
        reject_invalid_input(state, "*TIE", "",
                             line_prefix(state) + " 写在 *PART 内；零件内的约束不会随实例复制，请写在装配或模型层");
    const ConstraintSite site{line_source_file(state, state.line_index), current_line_number(state)};
    const std::string name =
        has_param(state, "NAME") ? ascii_upper(strip_quotes(param_value(state, "NAME", ""))) : std::string("TIE");
    // Without ADJUST the flag stays off. Once the parameter is present, only NO and OFF keep it
    // off, so ADJUST=YES and a bare ADJUST both switch it on.
    bool adjust = false;
    if (has_param(state, "ADJUST")) {
        const std::string a = ascii_upper(strip_quotes(param_value(state, "ADJUST", "")));
        adjust = a != "NO" && a != "OFF";
    }
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Only the first data line is used: the slave surface comes first, then the master. An empty
    // block becomes an empty field list, so the size check below covers it too.
    const std::vector<std::string> f =
        block.lines.empty() ? std::vector<std::string>{} : split_tokens(block.lines.front());
    // A tie without both surfaces ties nothing.
    if (f.size() < 2)
        reject_invalid_input(state, "*TIE", "DATA",
                             line_prefix(state) + " 的第一行数据须给出从面和主面两个表面名");
    const std::string slave = ascii_upper(strip_quotes(f[0]));
    const std::string master = ascii_upper(strip_quotes(f[1]));
    // This branch leaves before POSITION TOLERANCE and TYPE are read and before the site is listed
    // among the ordinary ties, so it has to move the line index itself.
    if (has_param(state, "CYCLIC SYMMETRY")) {
        CyclicTiePending tie;
        tie.name = name;
        tie.slave = slave;
        tie.master = master;
        tie.adjust = adjust;
        tie.site = site;
        state.cyclic_tie_pendings.push_back(std::move(tie));
        state.line_index = block.next;
        return;
    }
    TieDef tie;
    tie.name = name;
    tie.slave = slave;
    tie.master = master;
    tie.adjust = adjust;
    if (has_param(state, "POSITION TOLERANCE")) {
        double v = 0.0;
        // The tolerance is set only when a number was read; otherwise the default of TieDef stays.
        if (read_float(state, param_value(state, "POSITION TOLERANCE", ""), v)) tie.position_tolerance = v;
    }
    if (has_param(state, "TYPE")) {
        const std::string type = ascii_upper(strip_quotes(param_value(state, "TYPE", "")));
        // NODE has to be tested first, because "NODE TO SURFACE" holds both words and would
        // otherwise be taken as surface to surface. A type with neither word leaves the default of
        // TieDef.
        if (type.find("NODE") != std::string::npos) {
            tie.surface_to_surface = false;
        } else if (type.find("SURFACE") != std::string::npos) {
            tie.surface_to_surface = true;
        }
    }
    state.model.ties.push_back(std::move(tie));
    state.unsolved_constraint_sites.push_back({"*TIE", site});
    state.line_index = block.next;
}

void handle_cyclic_symmetry_model(ParseState& state) {
    double sectors = 0.0;
    int n = 0;
    // The tests run in order, so the count is converted only after it was read and compared only
    // after it was converted. At least two sectors are required: N=1 is refused.
    if (!has_param(state, "N") || !read_float(state, param_value(state, "N", ""), sectors) ||
        !truncate_to_int(sectors, n) || n < 2)
        reject_unimplemented_parameter(state, "*CYCLIC SYMMETRY MODEL", "N");
    CyclicSymmetryModel& cyclic = state.cyclic_symmetry;
    cyclic.sector_count = n;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> v;
    for (const std::string& line : block.lines)
        for (const std::string& field : split_tokens(line)) {
            double x = 0.0;
            if (read_float(state, field, x)) v.push_back(x);
        }
    // Numbers from all lines are joined first, so the two axis points may stand on one line or on
    // several. Six or more give both points in space, and numbers beyond the sixth are not used.
    if (v.size() >= 6) {
        cyclic.axis_a = {v[0], v[1], v[2]};
        cyclic.axis_b = {v[3], v[4], v[5]};
        cyclic.planar = false;
    } else if (v.size() >= 2) {
        // Two to five numbers give one point, and the axis runs through it parallel to z. "1, 2"
        // yields (1, 2, 0) and (1, 2, 1) with planar set; a third number replaces the zero z. With
        // fewer than two numbers the axis already in the record stays and goes through the check
        // below.
        const double z = v.size() >= 3 ? v[2] : 0.0;
        cyclic.axis_a = {v[0], v[1], z};
        cyclic.axis_b = {v[0], v[1], z + 1.0};
        cyclic.planar = true;
    }
    const double dx = cyclic.axis_b[0] - cyclic.axis_a[0], dy = cyclic.axis_b[1] - cyclic.axis_a[1],
                 dz = cyclic.axis_b[2] - cyclic.axis_a[2];
    // Two equal axis points give no axis to rotate the sectors about.
    if (!(dx * dx + dy * dy + dz * dz > 0.0))
        reject_invalid_input(state, "*CYCLIC SYMMETRY MODEL", "DATA",
                             line_prefix(state) + " 的对称轴两点重合，无法确定旋转轴");
    state.line_index = block.next;
}

}  // namespace

void register_tie_keywords(KeywordHandlerTable& table) {
    table.add("*TIE", handle_tie);
    table.add("*CYCLIC SYMMETRY MODEL", handle_cyclic_symmetry_model);
}

}  // namespace quellarion
