// Node and element keywords: *NODE, *NGEN, *NMAP, *NFILL, *NCOPY, *ELEMENT, *ELGEN.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <numbers>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/vec3.hpp"
#include "input/resolution/coordinate_systems.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/checks/rejection_policy.hpp"
#include "input/resolution/sets.hpp"
#include "input/deck/tokens.hpp"
#include "model/built_kernels.hpp"
#include "model/element_traits.hpp"

namespace quellarion {

namespace {

using Point = std::array<double, 3>;
using NodeStore = std::map<std::int32_t, Point>;

// t = 0 gives a and t = 1 gives b; the generators call it for points strictly between.
Point lerp(const Point& a, const Point& b, double t) {
    return {(1.0 - t) * a[0] + t * b[0], (1.0 - t) * a[1] + t * b[1], (1.0 - t) * a[2] + t * b[2]};
}

using vec3::add;
using vec3::cross;
using vec3::dot;
using vec3::norm;
using vec3::scale;
using vec3::sub;

// A generated node is placed in the scope's store and counted when a nodal
// coordinate system is in force.
void place_generated_node(ParseState& state, MeshScope& scope, std::int32_t id, const Point& p) {
    (*scope.nodes)[id] = p;
    // p was computed from stored nodes, which handle_node has already transformed. It is therefore
    // counted but not transformed again, as a second pass would move it twice.
    if (scope.system->defined) record_transformed_node(state.model, p);
}

// The nodes of a set a generator names. A name that resolves to nothing
// would generate nothing without a word: refused.
std::vector<std::int32_t> resolve_named_nset(ParseState& state, MeshScope& scope,
                                             const std::string& parameter, const std::string& name) {
    // The lookup's own exception does not know the deck, so it is replaced by a refusal that names
    // the parameter and the set.
    try {
        return resolve_nset(state.model, *scope.raw_nsets, name);
    } catch (const std::exception&) {
        reject_invalid_input(state, state.keyword, parameter,
                             "输入文件第 " + current_line_text(state) + " 行关键字 " + state.keyword +
                                 " 引用未定义的节点集 " + name);
    }
}

// Outside a part the key is the empty string. Line records kept under this key let the same id
// occur in two parts without counting as a repeat.
std::string scope_key(const ParseState& state) { return state.part_open ? state.current_part : std::string(); }

// An index without a recorded line number is written with number 0 instead of reading past the
// table.
std::string deck_site_text(const ParseState& state, std::size_t index) {
    return line_source_file(state, index) + " 第 " +
           deck_line_text(index < state.line_numbers.size() ? state.line_numbers[index] : 0) + " 行";
}

// Sorting happens on the numbers, before they become text; as text, 10 would come before 9.
// Repeats are removed within ids alone, and the members the set already has are kept as they are.
void append_sorted_unique(RawSet& set, std::vector<std::int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (std::int32_t id : ids) set.members.push_back(std::to_string(id));
}

// ---------------------------------------------------------------- *NODE

// A field of 1 to 9 digits: the id spelling of nearly every mesh line,
// read without the general number path (which gives the same value).
bool plain_id(std::string_view field, int& value) {
    // Nine digits end at 999999999, below the int limit of 2147483647, so the sum cannot overflow.
    // Signs, points and exponents return false with value untouched and are left to the general
    // number reader.
    if (field.empty() || field.size() > 9) return false;
    int v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

void handle_node(ParseState& state) {
    const std::string system = param_upper(state, "SYSTEM", "R");
    if (system != "R" && system != "C" && system != "S")
        reject_unimplemented_parameter(state, "*NODE", "SYSTEM");
    const bool named = has_param(state, "NSET");
    const std::string nset = named ? set_name_param(state, "NSET") : "";
    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    const bool rectangular = system == "R";
    const DataViews block = collect_data_views(state, state.line_index + 1);
    // Taken now, because the loop moves state.line_index to the data lines while the set must
    // point to the keyword.
    const std::string source = line_source_file(state, state.line_index);
    const std::int32_t line = current_line_number(state);
    auto& defined_at = state.node_lines[scope_key(state)];
    defined_at.reserve(block.lines.size());
    std::vector<std::string> ids;
    std::vector<std::string_view> f;
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
        // A refusal names the data line at fault.
        state.line_index = block.indices[li];
        // Positional fields: a blank coordinate is 0 and the fields after it keep their place.
        split_csv_views(block.lines[li], f);
        // Counted over the whole line, so blank fields and trailing commas do not make an empty
        // line look like a node.
        const auto filled = std::count_if(f.begin(), f.end(),
                                          [](std::string_view s) { return !s.empty(); });
        // A line with the id alone is the node at the origin: coordinates left out are 0.
        if (filled < 1) continue;
        int id = 0;
        if (!plain_id(f[0], id) && !read_int(state, std::string(f[0]), id)) continue;
        Point p{0.0, 0.0, 0.0};
        // Fields beyond the third coordinate are not looked at. "7, , 2" is node 7 at (0, 2, 0).
        for (std::size_t k = 0; k < 3 && k + 1 < f.size(); ++k) {
            const std::string_view field = f[k + 1];
            if (field.empty()) continue;
            double v = 0.0;
            if (!try_exact_finite_float(field, v)) {
                reject_invalid_input(state, "*NODE", "",
                                     "输入文件第 " + current_line_text(state) + " 行 *NODE 节点 " +
                                         std::to_string(id) + " 的坐标不是有限数值: " + std::string(field));
            }
            p[k] = v;
        }
        // The conversion for SYSTEM runs first and the nodal coordinate system in force is applied
        // to its result; swapping them would feed angles into the second step. A rectangular node
        // with no system in force skips both and is not recorded.
        if (!rectangular || scope.system->defined) {
            p = transform_nodal_coordinate(*scope.system,
                                           convert_node_system_coordinates(system, p));
            record_transformed_node(state.model, p);
        }
        // Ids usually ascend, so the end is the place to insert.
        nodes.insert_or_assign(nodes.end(), id, p);
        if (named) ids.push_back(std::to_string(id));
        // The later coordinates stand, but a node given twice is often a typing slip.
        const auto [seen, first] = defined_at.try_emplace(id, block.indices[li]);
        // The recorded site is moved on after the warning, so a third definition is reported
        // against the second one, not the first.
        if (!first) {
            InputWarning w;
            w.keyword = "*NODE";
            w.source = line_source_file(state, block.indices[li]);
            w.line = state.line_numbers[block.indices[li]];
            w.message = "节点 " + std::to_string(id) + " 重复定义：" + deck_site_text(state, *seen) +
                        " 与 " + deck_site_text(state, block.indices[li]) + "，采用后一次的坐标";
            state.model.warnings.push_back(std::move(w));
            *seen = block.indices[li];
        }
    }
    if (named) {
        RawSet& set = (*scope.raw_nsets)[nset];
        set.members = std::move(ids);
        set.source = source;
        set.line = line;
    }
    // The loop left the index on a data line; the reader continues after the block.
    state.line_index = block.next;
}

// ---------------------------------------------------------------- *NGEN

void handle_ngen(ParseState& state) {
    // LINE=C asks for an arc, and other values give a straight line. The two end nodes must
    // already be stored, for the points between them are computed from their coordinates.
    const bool arc = param_upper(state, "LINE", "L") == "C";
    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<std::int32_t> ids;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_csv_keep_empty(line);
        if (f.size() < 2) continue;
        int n1 = 0, n2 = 0;
        if (!read_int(state, f[0], n1) || !read_int(state, f[1], n2)) continue;
        int inc = 1;
        // A missing, unreadable or zero increment becomes 1, which also keeps the division below
        // defined.
        if (f.size() >= 3 && (!read_int(state, f[2], inc) || inc == 0)) inc = 1;
        if (n1 == n2) continue;
        // Widened first: the difference of two ints can exceed the int range.
        const std::int64_t span = static_cast<std::int64_t>(n2) - n1;
        // The step takes its sign from the direction of the ends, whatever sign was written. From
        // 10 to 1 with increment 3, span is -9, step -3 and m 3, so nodes 7 and 4 are made at one
        // third and two thirds.
        const std::int64_t step = span > 0 ? std::abs(static_cast<std::int64_t>(inc))
                                           : -std::abs(static_cast<std::int64_t>(inc));
        const std::int64_t m = span / step;
        // An increment larger than the span yields no interval; m = 1 makes no node but still puts
        // both ends into the set.
        if (m < 1) continue;
        const auto i1 = nodes.find(n1);
        const auto i2 = nodes.find(n2);
        if (i1 == nodes.end() || i2 == nodes.end()) continue;
        const Point p1 = i1->second;
        const Point p2 = i2->second;
        // Claimed before the loop, so a huge range meets the id limit before any of its nodes is
        // stored.
        reserve_generated_ids(state, m - 1);
        ids.push_back(n1);
        ids.push_back(n2);

        bool on_arc = false;
        Point c{0.0, 0.0, 0.0}, e1{}, e2{};
        double r1 = 0.0, r2 = 0.0, phi = 0.0;
        if (arc) {
            // The centre is a node number in the fourth field or, if that is blank, coordinates in
            // the fifth to seventh. What is not given or not found stays at the origin.
            if (f.size() >= 4 && !f[3].empty()) {
                int centre = 0;
                if (read_int(state, f[3], centre)) {
                    const auto ic = nodes.find(centre);
                    if (ic != nodes.end()) c = ic->second;
                }
            } else {
                for (std::size_t k = 0; k < 3; ++k) {
                    double v = 0.0;
                    if (f.size() > 4 + k && read_float(state, f[4 + k], v)) c[k] = v;
                }
            }
            const Point u = sub(p1, c);
            const Point v = sub(p2, c);
            r1 = norm(u);
            r2 = norm(v);
            const Point n = cross(u, v);
            const double nn = norm(n);
            // An end at the centre has no direction, and ends in line with the centre fix no
            // plane. In both cases the nodes are placed on the straight line.
            if (r1 >= 1e-12 && r2 >= 1e-12 && nn >= 1e-12) {
                on_arc = true;
                // e1 points to the first end and e2 is the perpendicular in the arc's plane on the
                // side of the second end. For ends (1, 0, 0) and (0, 1, 0) about the origin, e2 is
                // (0, 1, 0) and phi is a quarter turn.
                e1 = scale(u, 1.0 / r1);
                e2 = cross(scale(n, 1.0 / nn), e1);
                // Rounding can push the quotient slightly outside the range of a cosine.
                const double cphi = std::clamp(dot(u, v) / (r1 * r2), -1.0, 1.0);
                const double sphi = dot(e2, v) / r2;
                phi = std::atan2(sphi, cphi);
                if (phi < 0.0) phi += 2.0 * std::numbers::pi;
            }
        }
        for (std::int64_t k = 1; k < m; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(m);
            Point p;
            if (on_arc) {
                // The radius runs linearly between the ends, so ends at unequal distances still
                // meet the curve: radii 1 and 2 give 1.5 halfway.
                const double r = (1.0 - t) * r1 + t * r2;
                p = add(c, scale(add(scale(e1, std::cos(t * phi)), scale(e2, std::sin(t * phi))), r));
            } else {
                p = lerp(p1, p2, t);
            }
            // n1 + k*step lies strictly between n1 and n2, so it fits an int.
            const auto id = static_cast<std::int32_t>(n1 + k * step);
            place_generated_node(state, scope, id, p);
            ids.push_back(id);
        }
    }
    // The set receives the two ends as well. A node shared by consecutive lines is collected twice
    // and is made single when the ids are appended.
    if (has_param(state, "NSET"))
        append_sorted_unique((*scope.raw_nsets)[param_upper(state, "NSET", "")], ids);
    state.line_index = block.next;
}

// ---------------------------------------------------------------- *NMAP

void handle_nmap(ParseState& state) {
    const std::string type = param_upper(state, "TYPE", "CYLINDRICAL");
    // Any other mapping would leave the nodes where the deck does not mean them.
    if (type != "CYLINDRICAL") reject_unimplemented_parameter(state, "*NMAP", "TYPE");
    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    // Both axis lines must be present; with fewer the nodes keep their coordinates.
    if (block.lines.size() < 2) {
        state.line_index = block.next;
        return;
    }

    std::vector<std::int32_t> ids;
    if (has_param(state, "NSET")) {
        // Without NSET the mapping covers all nodes stored so far in this scope, so the keyword's
        // place in the deck matters.
        ids = resolve_named_nset(state, scope, "NSET", param_value(state, "NSET", ""));
    } else {
        for (const auto& [id, p] : nodes) ids.push_back(id);
    }
    // Used where a data line is too short: the origin, a point on the z axis and one on the x
    // axis.
    Point a{0.0, 0.0, 0.0}, b{0.0, 0.0, 1.0}, c{1.0, 0.0, 0.0};
    const std::vector<std::string> l1 = split_tokens(block.lines[0]);
    if (l1.size() >= 6) {
        for (std::size_t k = 0; k < 3; ++k) {
            read_float(state, l1[k], a[k]);
            read_float(state, l1[k + 3], b[k]);
        }
    }
    const std::vector<std::string> l2 = split_tokens(block.lines[1]);
    if (l2.size() >= 3) {
        for (std::size_t k = 0; k < 3; ++k) read_float(state, l2[k], c[k]);
    }
    // Builds a right-handed frame: ez runs from a to b, ex is c - a without its part along ez, and
    // ey completes them. With a at the origin, b = (0, 0, 1) and c = (2, 0, 5), the part along ez
    // is 5, which leaves ex = (1, 0, 0) and ey = (0, 1, 0).
    Point ez = sub(b, a);
    const double lz = norm(ez);
    // Coinciding points give no axis direction; global z stands in instead of a division by zero.
    ez = lz > 1e-12 ? scale(ez, 1.0 / lz) : Point{0.0, 0.0, 1.0};
    const Point ca = sub(c, a);
    Point ex = sub(ca, scale(ez, dot(ca, ez)));
    const double lx = norm(ex);
    // The same guard for a point c that lies on the axis.
    ex = lx > 1e-12 ? scale(ex, 1.0 / lx) : Point{1.0, 0.0, 0.0};
    const Point ey = cross(ez, ex);
    // Radians per degree; the angles in the deck are in degrees.
    constexpr double deg = 0.017453292519943295;
    for (std::int32_t id : ids) {
        const auto it = nodes.find(id);
        if (it == nodes.end()) continue;
        const Point q = it->second;
        // The stored coordinates are taken as radius, angle in degrees and height. With the
        // default frame, (2, 90, 5) becomes (0, 2, 5).
        const double r = q[0], th = q[1] * deg, z = q[2];
        // The result replaces its own input, so the mapping has to run once per node: a second
        // pass would read x and y as radius and angle.
        it->second = add(add(a, scale(ex, r * std::cos(th))),
                         add(scale(ey, r * std::sin(th)), scale(ez, z)));
    }
    state.line_index = block.next;
}

// ---------------------------------------------------------------- *NFILL

void handle_nfill(ParseState& state) {
    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<std::int32_t> ids;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_tokens(line);
        if (f.size() < 4) continue;
        int intervals = 0, inc = 0;
        // A line needs two sets, the number of intervals and the id increment. Intervals below 1
        // are skipped, which also keeps the division by intervals defined.
        if (!read_int(state, f[2], intervals) || !read_int(state, f[3], inc) || intervals < 1) continue;
        const std::vector<std::int32_t> s1 = resolve_named_nset(state, scope, "DATA", strip_quotes(f[0]));
        const std::vector<std::int32_t> s2 = resolve_named_nset(state, scope, "DATA", strip_quotes(f[1]));
        // Nodes are matched by position in the two lists, so lists of different length cannot be
        // paired and the line makes nothing.
        if (s1.empty() || s2.empty() || s1.size() != s2.size()) continue;
        // n intervals leave n - 1 nodes between the ends of a pair.
        reserve_generated_ids(state, static_cast<std::int64_t>(intervals - 1) *
                                         static_cast<std::int64_t>(s1.size()));
        for (std::size_t i = 0; i < s1.size(); ++i) {
            const auto ia = nodes.find(s1[i]);
            const auto ib = nodes.find(s2[i]);
            if (ia == nodes.end() || ib == nodes.end()) continue;
            const Point pa = ia->second;
            const Point pb = ib->second;
            ids.push_back(s1[i]);
            ids.push_back(s2[i]);
            for (int k = 1; k < intervals; ++k) {
                // Numbered from the first set's node. With node 1, increment 100 and 3 intervals,
                // nodes 101 and 201 lie at one third and two thirds. The sum is formed in 64 bits
                // so that checked_id sees the true value.
                const std::int32_t id =
                    checked_id(state, static_cast<std::int64_t>(s1[i]) +
                                          static_cast<std::int64_t>(k) * inc);
                place_generated_node(state, scope, id,
                                     lerp(pa, pb, static_cast<double>(k) / intervals));
                ids.push_back(id);
            }
        }
    }
    // The bounding nodes belong to the named set along with the generated ones.
    if (has_param(state, "NSET"))
        append_sorted_unique((*scope.raw_nsets)[param_upper(state, "NSET", "")], ids);
    state.line_index = block.next;
}

// ---------------------------------------------------------------- *NCOPY

void handle_ncopy(ParseState& state) {
    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    const std::string old_set = param_value(state, "OLD SET", "");
    // A missing OLD SET means nothing to copy, while a name that does not resolve is refused.
    const std::vector<std::int32_t> old_ids =
        old_set.empty() ? std::vector<std::int32_t>{} : resolve_named_nset(state, scope, "OLD SET", old_set);
    if (old_ids.empty() || block.lines.empty()) {
        state.line_index = block.next;
        return;
    }
    int change = 0, multiple = 1;
    read_int(state, param_value(state, "CHANGE NUMBER", ""), change);
    read_int(state, param_value(state, "MULTIPLE", ""), multiple);
    // Also covers a MULTIPLE that is absent or below 1: one copy is made.
    if (multiple < 1) multiple = 1;

    Point t{0.0, 0.0, 0.0};
    // Empty fields are kept so that ", , 5" shifts along z; blank components remain 0.
    const std::vector<std::string> l1 = split_csv_keep_empty(block.lines[0]);
    for (std::size_t k = 0; k < 3 && k < l1.size(); ++k) {
        double v = 0.0;
        if (read_float(state, l1[k], v)) t[k] = v;
    }
    bool rotate = false;
    Point a{0.0, 0.0, 0.0}, b{0.0, 0.0, 1.0}, axis{0.0, 0.0, 1.0};
    double theta = 0.0;
    if (block.lines.size() >= 2) {
        const std::vector<std::string> l2 = split_tokens(block.lines[1]);
        // The second line holds two points on the axis and an angle in degrees. With fewer than
        // seven fields, or with coinciding points, the copies are only shifted.
        if (l2.size() >= 7) {
            for (std::size_t k = 0; k < 3; ++k) {
                read_float(state, l2[k], a[k]);
                read_float(state, l2[k + 3], b[k]);
            }
            read_float(state, l2[6], theta);
            const Point d = sub(b, a);
            const double ld = norm(d);
            if (ld > 1e-12) {
                rotate = true;
                axis = scale(d, 1.0 / ld);
            }
        }
    }
    constexpr double deg = 0.017453292519943295;
    // Checked for all copies together before the first one is stored.
    reserve_generated_ids(state, static_cast<std::int64_t>(multiple) *
                                     static_cast<std::int64_t>(old_ids.size()));
    std::vector<std::int32_t> new_ids;
    for (int j = 1; j <= multiple; ++j) {
        for (std::int32_t old_id : old_ids) {
            const auto it = nodes.find(old_id);
            if (it == nodes.end()) continue;
            // Copy j starts from the original node, not from copy j - 1, and is shifted j times: a
            // shift of 10 puts the second copy at 20. The shift comes before the rotation, so it
            // turns along with the node.
            Point q = add(it->second, scale(t, j));
            if (rotate) {
                const double ang = j * theta * deg;
                const Point v = sub(q, a);
                // Rotation about an arbitrary axis through a: the in-plane part turns and the part
                // along the axis is kept. For axis z, v = (1, 0, 0) and 90 degrees the result is a
                // + (0, 1, 0).
                q = add(add(a, scale(v, std::cos(ang))),
                        add(scale(cross(axis, v), std::sin(ang)),
                            scale(axis, (1.0 - std::cos(ang)) * dot(axis, v))));
            }
            // The second copy of node 5 with CHANGE NUMBER 100 is node 205.
            const std::int32_t id = checked_id(
                state, static_cast<std::int64_t>(old_id) + static_cast<std::int64_t>(j) * change);
            place_generated_node(state, scope, id, q);
            new_ids.push_back(id);
        }
    }
    // The new set collects the copies; the nodes they were made from are not added.
    if (has_param(state, "NEW SET"))
        append_sorted_unique((*scope.raw_nsets)[param_upper(state, "NEW SET", "")], new_ids);
    state.line_index = block.next;
}


// ---------------------------------------------------------------- *ELEMENT

struct ElementTypeInfo {
    // The name under which kernels and the element kind are looked up; it can differ from the name
    // in the deck.
    std::string stored;
    // How many node numbers follow the element id on the deck lines.
    int nodes = 0;
};

// Hybrid names solved with their base formulation (`hybrid` set on the element).
const std::map<std::string, std::string>& hybrid_alias() {
    // C3D8RH and C3D8IH are absent because element_types keeps them under their own names;
    // elements of those types therefore do not get the hybrid flag.
    static const std::map<std::string, std::string> kHybridAlias = {
        {"C3D8H", "C3D8"},   {"C3D4H", "C3D4"},   {"C3D6H", "C3D6"},    {"C3D10H", "C3D10"},
        {"C3D15H", "C3D15"}, {"C3D20H", "C3D20"}, {"C3D20RH", "C3D20R"}};
    return kHybridAlias;
}

// Built once, on first use. Names passed to same() are stored as written, and the single
// assignments redirect a name to another stored type, so that C3D10HS reads 10 nodes and becomes
// C3D10M. A type missing here is refused, but being listed does not make it usable: handle_element
// still asks whether a kernel is built.
const std::map<std::string, ElementTypeInfo>& element_types() {
    static const std::map<std::string, ElementTypeInfo> table = [] {
        std::map<std::string, ElementTypeInfo> t;
        auto same = [&t](std::initializer_list<const char*> names, int n) {
            for (const char* name : names) t[name] = {name, n};
        };
        same({"C3D8", "C3D8R", "C3D8I", "C3D8RH", "C3D8IH", "DC3D8"}, 8);
        same({"C3D4", "DC3D4"}, 4);
        same({"C3D6", "DC3D6"}, 6);
        same({"C3D10", "DC3D10", "C3D10M"}, 10);
        t["C3D10HS"] = {"C3D10M", 10};
        same({"C3D15", "DC3D15"}, 15);
        same({"C3D20", "C3D20R", "DC3D20"}, 20);
        same({"S4", "S4R"}, 4);
        t["S4R5"] = {"S4R", 4};
        same({"S3", "S3R"}, 3);
        same({"S8R", "S8R5"}, 8);
        same({"STRI65"}, 6);
        same({"B31", "B33", "B21", "B23"}, 2);
        same({"B32"}, 3);
        t["B32H"] = {"B32", 3};
        same({"T3D2", "T2D2"}, 2);
        same({"M3D4"}, 4);
        same({"M3D3"}, 3);
        same({"SPRING1"}, 1);
        same({"SPRING2", "SPRINGA", "CONN3D2"}, 2);
        same({"CPE4", "CPE4R", "CPE4I", "CPS4", "CPS4R", "CPS4I", "CAX4", "CAX4R"}, 4);
        same({"CPE3", "CPS3", "CAX3"}, 3);
        same({"CPS8", "CPS8R"}, 8);
        same({"CPS6", "CPS6M"}, 6);
        same({"SAX2"}, 3);
        // Listed so that the name is recognised; handle_element refuses it by its written name.
        t["SAX1"] = {"SAX2", 2};
        same({"SAXA12"}, 2);
        same({"SAXA22"}, 3);
        same({"MASS", "ROTARYI", "DCOUP3D"}, 1);
        same({"R2D2"}, 2);
        same({"R3D4"}, 4);
        same({"R3D3"}, 3);
        return t;
    }();
    return table;
}

// Several names have a text of their own, which tells the user why a similar type is not put in
// their place. The rest get the general message with the line number.
[[noreturn]] void reject_element_type(const ParseState& state, const std::string& type) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = "*ELEMENT";
    d.parameter = "TYPE=" + type;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    const char* const gap = "，与 Abaqus 差 >1%，见 known_gaps.md KG-032/KG-033）";
    if (type == "STRI3") {
        d.detail = std::string("STRI3 未实现（原先映射到 S3R") + gap;
    } else if (type == "B31OS") {
        d.detail = std::string("B31OS 未实现（原先映射到 B31") + gap;
    } else if (type == "B32OS") {
        d.detail = std::string("B32OS 未实现（原先映射到 B32") + gap;
    } else if (type == "S9R5") {
        d.detail = std::string("S9R5 未实现（原先映射到 S8R5") + gap;
    } else if (type == "SC8R" || type == "SC6R") {
        d.detail = "TYPE=" + type +
                   " 连续壳(SC*)未实现（中面+厚向 DOF 连续壳运动学；禁止 alias 为 C3D8R/C3D6 "
                   "实体）；面壳用 S4/S8R，实体用 C3D8R";
    } else {
        d.detail = "输入文件第 " + deck_line_text(d.line) + " 行包含不支持的单元类型: " + type;
    }
    throw InputError(std::move(d));
}

// A known type whose kernel is not built would pass a check run and stop
// only when the solve reaches it.
[[noreturn]] void reject_unbuilt_element_type(const ParseState& state, const std::string& written) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = "*ELEMENT";
    // Quotes the deck's spelling, since after an alias the stored name may appear nowhere in the
    // deck.
    d.parameter = "TYPE=" + written;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    d.detail = "输入文件第 " + deck_line_text(d.line) + " 行的单元类型 " + written +
               " 尚无单元核（刚度、热载荷与应力恢复），不能求解";
    throw InputError(std::move(d));
}

// Shell types the reader knows but that have no stiffness of their own.
[[noreturn]] void reject_unbuilt_shell_type(const ParseState& state, const std::string& written) {
    InputDiagnostic d;
    d.code = InputErrorCode::UNSUPPORTED_KEYWORD;
    d.keyword = "*ELEMENT";
    d.parameter = "TYPE=" + written;
    d.source = line_source_file(state, state.line_index);
    d.line = current_line_number(state);
    if (written == "SAX1") {
        d.detail = "输入文件第 " + deck_line_text(d.line) +
                   " 行的单元类型 SAX1 未实现（两节点轴对称壳没有刚度）；请用 SAX2";
    } else {
        d.detail = "输入文件第 " + deck_line_text(d.line) + " 行的单元类型 " + written +
                   " 未实现（其刚度只能取自一套固定网格的存储矩阵，未提供）";
    }
    throw InputError(std::move(d));
}

// A field of an element line: a whole number, or (at the top level) an
// instance-qualified node reference such as "PART-1-1.12".
struct ElementField {
    std::int32_t value = 0;
    // value stays 0 for such a field, so a test for zero has to look at this flag too.
    bool qualified = false;
    std::string_view text;  // into the deck line, which outlives the handler
};

// The order of the tests matters: "12" takes the short path, "12.0" is a number and gives 12,
// "12.5" is refused as not whole, and only what is no number at all may be a reference. That needs
// a point in it and a place outside a part, so "ABC" is refused and "PART-1-1.12" is kept as text.
ElementField read_element_field(const ParseState& state, bool in_part, std::string_view field) {
    ElementField out;
    out.text = field;
    if (plain_id(field, out.value)) return out;
    double v = 0.0;
    if (try_exact_finite_float(field, v)) {
        // Catches fractions as well as whole numbers beyond the int range.
        if (v != std::trunc(v) || !truncate_to_int(v, out.value)) {
            reject_invalid_input(state, "*ELEMENT", "",
                                 "输入文件第 " + current_line_text(state) +
                                     " 行 *ELEMENT 的编号不是整数或超出范围: " + std::string(field));
        }
        return out;
    }
    // Dropping such a field would shift the later fields into the node list.
    if (field.find('.') == std::string::npos) {
        reject_invalid_input(state, "*ELEMENT", "",
                             "输入文件第 " + current_line_text(state) +
                                 " 行 *ELEMENT 的单元数据含非数值字段: " + std::string(field));
    }
    if (in_part) {
        reject_invalid_input(state, "*ELEMENT", "",
                             "输入文件第 " + current_line_text(state) +
                                 " 行 *PART 内的 *ELEMENT 不能引用 instance 节点: " + std::string(field));
    }
    out.qualified = true;
    return out;
}

// Settles the type first, then collects fields over as many data lines as an element takes and
// hands them to build once the count is complete. Plain elements go straight into the scope's
// store; those with instance-qualified nodes wait in state.pending_elements.
void handle_element(ParseState& state) {
    std::string type = param_upper(state, "TYPE", "C3D8");
    // Kept for messages and for the SAX1 test, as type changes when a hybrid name is resolved.
    const std::string written = type;
    bool hybrid = false;
    if (const auto h = hybrid_alias().find(type); h != hybrid_alias().end()) {
        type = h->second;
        hybrid = true;
    }
    const DataViews block = collect_data_views(state, state.line_index + 1);
    const std::string source = line_source_file(state, state.line_index);
    const std::int32_t line = current_line_number(state);
    // Has to come before the table lookup: these types are not listed there and would be refused
    // instead of ignored with a warning.
    if (type == "DASHPOTA" || type == "DASHPOT1" || type == "DASHPOT2") {
        InputWarning w;
        w.keyword = "*ELEMENT";
        w.source = source;
        w.line = line;
        w.message = "TYPE=" + type + " 阻尼单元在静力分析中不传力，已忽略";
        state.model.warnings.push_back(std::move(w));
        state.line_index = block.next;
        return;
    }
    const auto info_it = element_types().find(type);
    if (info_it == element_types().end()) reject_element_type(state, type);
    const ElementTypeInfo& info = info_it->second;
    // SAX1 is tested by its written name because its stored name is SAX2, which is accepted.
    if (written == "SAX1" || info.stored == "SAXA12" || info.stored == "SAXA22")
        reject_unbuilt_shell_type(state, written);
    // Types with only a conduction kernel wait for the end of the deck, where
    // it is known whether the heat run solves the deck.
    if (!stress_kernel_built(info.stored) && !conduction_kernel_built(info.stored))
        reject_unbuilt_element_type(state, written);
    // A warning only: the elements are still read and stored like the others.
    if (info.stored == "ROTARYI")
        push_keyword_warning(state, "*ELEMENT", "TYPE=ROTARYI 的转动惯量单元只作用于角加速度，静力分析不使用，已忽略");
    const std::string elset = has_param(state, "ELSET") ? set_name_param(state, "ELSET") : "";
    const int n = info.nodes;
    const ElementKind kind = element_kind(info.stored);

    MeshScope scope = current_mesh_scope(state);
    NodeStore& nodes = *scope.nodes;
    int offset = 0;
    const bool saxa = info.stored == "SAXA12" || info.stored == "SAXA22";
    if (saxa && has_param(state, "OFFSET")) {
        int v = 0;
        if (read_int(state, param_value(state, "OFFSET", ""), v) && v >= 1) offset = v;
    }
    if (offset > 0) {
        std::vector<std::pair<std::int32_t, Point>> base;
        for (const auto& [id, p] : nodes)
            if (id < offset) base.emplace_back(id, p);
        for (const auto& [id, p] : base) {
            for (int k = 1; k <= 2; ++k) {
                const std::int32_t copy = checked_id(state, static_cast<std::int64_t>(id) +
                                                                static_cast<std::int64_t>(k) * offset);
                nodes.emplace(copy, p);
            }
        }
    }

    const bool named = has_param(state, "ELSET");
    std::vector<std::string> ids;
    // The element being read: held[0] is its id and held[1] to held[n] are its nodes. It outlives
    // a single line, since a connectivity may continue on the next one.
    std::vector<ElementField> held;
    std::vector<std::string_view> fields;
    auto& defined_at = state.element_lines[scope_key(state)];
    defined_at.reserve(block.lines.size());
    auto& elements = *scope.elements;
    // The line on which the current element begins. state.line_index is on its last line by the
    // time build runs, so the two differ for an element spread over several lines.
    std::size_t start_index = state.line_index;
    // Expects n + 1 fields in held and empties it at the end, which is what lets the next line
    // start a new element.
    auto build = [&]() {
        const std::int32_t id = held[0].value;
        if (held[0].qualified) {
            reject_invalid_input(state, "*ELEMENT", "",
                                 "输入文件第 " + current_line_text(state) +
                                     " 行 *ELEMENT 的单元编号不是整数: " + std::string(held[0].text));
        }
        bool qualified = false;
        // One qualified node is enough to make the whole element wait.
        for (int k = 1; k <= n; ++k) qualified = qualified || held[k].qualified;
        if (qualified && !scope.in_part) {
            PendingEl pe;
            pe.element_id = id;
            pe.type = info.stored;
            pe.hybrid = hybrid;
            // The whole connectivity is kept as text, plain numbers included.
            for (int k = 1; k <= n; ++k) pe.node_tokens.emplace_back(held[k].text);
            pe.source = source;
            pe.line = line;
            state.pending_elements.push_back(std::move(pe));
        } else {
            Element e;
            e.type = info.stored;
            e.kind = kind;
            e.hybrid = hybrid;
            e.source = source;
            e.line = line;
            // After flattening, a plain node number at the deck level still
            // names the assembly-level node as written, wherever it moved.
            const bool follow = !scope.in_part && state.assembly_flattened;
            e.nodes.reserve(static_cast<std::size_t>(offset > 0 ? 3 * n : n));
            for (int k = 1; k <= n; ++k)
                e.nodes.push_back(follow ? assembly_node_id(state, held[k].value) : held[k].value);
            if (offset > 0) {
                for (int level = 1; level <= 2; ++level) {
                    for (int k = 1; k <= n; ++k) {
                        const std::int32_t base = held[k].value;
                        const std::int32_t shifted = checked_id(
                            state, static_cast<std::int64_t>(base) +
                                       static_cast<std::int64_t>(level) * offset);
                        if (nodes.count(shifted) == 0) {
                            const auto b = nodes.find(base);
                            if (b != nodes.end()) nodes[shifted] = b->second;
                        }
                        e.nodes.push_back(shifted);
                    }
                }
            }
            // Ids usually ascend, so the end is the place to insert.
            elements.insert_or_assign(elements.end(), id, std::move(e));
        }
        // A second definition would silently replace the first element.
        const auto [seen, first] = defined_at.try_emplace(id, start_index);
        // Elements that wait in pending_elements pass this test too, so a plain and a qualified
        // definition of one id also collide. A repeated node, in contrast, only gives a warning.
        if (!first) {
            InputDiagnostic d;
            d.code = InputErrorCode::INVALID_INPUT;
            d.keyword = "*ELEMENT";
            d.source = line_source_file(state, state.line_index);
            d.line = current_line_number(state);
            d.detail = "单元 " + std::to_string(id) + " 重复定义：" + deck_site_text(state, *seen) +
                       " 与 " + deck_site_text(state, start_index);
            throw InputError(std::move(d));
        }
        if (named) ids.push_back(std::to_string(id));
        held.clear();
    };
    for (std::size_t li = 0; li < block.lines.size(); ++li) {
        // A refusal names the data line at fault.
        state.line_index = block.indices[li];
        // An empty list means that the previous element is complete and this line opens a new one.
        if (held.empty()) start_index = block.indices[li];
        split_csv_views(block.lines[li], fields);
        // Blank fields are dropped here, unlike on *NODE lines, so a trailing comma before a
        // continuation line does no harm.
        for (const std::string_view field : fields)
            if (!field.empty()) held.push_back(read_element_field(state, scope.in_part, field));
        // Tested after a full line has been read, so an element must end at a line's end. C3D8
        // needs 9 fields: 5 and then 4 is accepted, while a line of 10 is refused, and so are two
        // elements on one line.
        if (held.size() > static_cast<std::size_t>(n) + 1) {
            // Dropping the surplus would solve another connectivity than the one written.
            reject_invalid_input(state, "*ELEMENT", "DATA",
                                 "输入文件第 " + deck_line_text(state.line_numbers[block.indices[li]]) +
                                     " 行 *ELEMENT 单元 " + std::string(held[0].text) + " 给出 " +
                                     std::to_string(held.size() - 1) + " 个节点，TYPE=" + written + " 只有 " +
                                     std::to_string(n) + " 个");
        }
        if (held.size() == static_cast<std::size_t>(n) + 1) build();
    }
    // Fields left here belong to an element whose lines ended too early.
    if (!held.empty()) {
        // Only a trailing run of zeros is padding; a short element (qualified
        // references included) would be lost without a word.
        const bool discard = std::all_of(held.begin(), held.end(), [](const ElementField& f) {
            return f.value == 0 && !f.qualified;
        });
        if (!discard)
            reject_invalid_input(state, "*ELEMENT", "DATA",
                                 "输入文件第 " + current_line_text(state) + " 行 *ELEMENT 单元 " +
                                     std::string(held[0].text) + " 的数据不完整：TYPE=" + written + " 需要 " +
                                     std::to_string(n) + " 个节点，只给出 " + std::to_string(held.size() - 1) +
                                     " 个");
    }
    if (named) {
        RawSet& set = (*scope.raw_elsets)[elset];
        // The first *ELEMENT that fills the set supplies its site; later ones add members and
        // leave the site alone.
        if (set.source.empty() && set.line < 1) {
            set.source = source;
            set.line = line;
        }
        set.members.insert(set.members.end(), ids.begin(), ids.end());
    }
    state.line_index = block.next;
}

// ---------------------------------------------------------------- *ELGEN

// base + k1*i1 + k2*i2 + k3*i3 without overflow; a result beyond the int range
// is refused (every term is below 2^62, so the partial sums are checked).
std::int64_t offset_sum(const ParseState& state, std::int64_t base, std::int64_t k1, int i1,
                        std::int64_t k2, int i2, std::int64_t k3, int i3) {
    // With base 100, two steps of 1 and one step of 10 the total runs 102, 112, 112. The check
    // applies after each term, so a sum that leaves the int range midway is refused even if a
    // later negative term would bring it back.
    std::int64_t total = base;
    for (const std::int64_t term : {k1 * i1, k2 * i2, k3 * i3}) {
        total = checked_id(state, total + term);
    }
    return total;
}

// Copies a master element in up to three directions, each with a count, a node increment and an
// element increment. The master must come earlier in the deck; a line whose master is unknown
// produces nothing.
void handle_elgen(ParseState& state) {
    MeshScope scope = current_mesh_scope(state);
    auto& elements = *scope.elements;
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<std::int32_t> ids;
    for (const std::string& line : block.lines) {
        const std::vector<std::string> f = split_csv_keep_empty(line);
        if (f.size() < 2) continue;
        int master = 0, count1 = 0;
        if (!read_int(state, f[0], master) || !read_int(state, f[1], count1)) continue;
        Element base;
        if (const auto it = elements.find(master); it != elements.end()) {
            // A copy rather than a reference, as the loop below writes into the same store.
            base = it->second;
        } else {
            const PendingEl* pending = nullptr;
            // A master that waits for instance nodes is not among the stored elements. It is
            // looked up here so that it can be refused instead of being passed over as unknown.
            if (!scope.in_part) {
                for (const PendingEl& pe : state.pending_elements)
                    if (pe.element_id == master) {
                        pending = &pe;
                        break;
                    }
            }
            if (pending == nullptr) continue;
            // Offsets cannot be added to instance-qualified node names.
            reject_invalid_input(state, "*ELGEN", "",
                                 "输入文件第 " + current_line_text(state) + " 行 *ELGEN 主单元 " +
                                     std::to_string(master) + " 的节点引用 instance 节点，不能偏移生成");
        }
        // Defaults for the fields after the first count, in deck order: node and element increment
        // of the first direction, then count and two increments for the second and the third.
        // Counts of 1 switch those directions off.
        int v[8] = {1, 1, 1, 0, 0, 1, 0, 0};
        for (std::size_t k = 0; k < 8; ++k) {
            int x = 0;
            // A blank or unreadable field keeps its default without moving the ones behind it.
            if (f.size() > k + 2 && read_int(state, f[k + 2], x)) v[k] = x;
        }
        const int ninc1 = v[0], einc1 = v[1], ninc2 = v[3], einc2 = v[4], ninc3 = v[6],
                  einc3 = v[7];
        // Counts below 1 are raised to 1, so the loops run at least once and the product below is
        // positive.
        const int count2 = std::max(v[2], 1), count3 = std::max(v[5], 1);
        count1 = std::max(count1, 1);
        // Saturated before the last factor (still above the limit), so the
        // product of three ints cannot overflow.
        const std::int64_t copies =
            std::min<std::int64_t>(static_cast<std::int64_t>(count1) * count2,
                                   2 * kMaxGeneratedIds) * count3;
        // The master exists already and needs no new id.
        reserve_generated_ids(state, copies - 1);
        ids.push_back(master);
        for (std::int64_t k3 = 0; k3 < count3; ++k3)
            for (std::int64_t k2 = 0; k2 < count2; ++k2)
                for (std::int64_t k1 = 0; k1 < count1; ++k1) {
                    // All three steps at zero is the master itself.
                    if (k1 == 0 && k2 == 0 && k3 == 0) continue;
                    // For "1, 3, 1, 1, 2, 10, 100" there are 3 by 2 elements, 5 of them new. At k1
                    // = 2 and k2 = 1 the id is 1 + 2 + 100 = 103 and the nodes move by 2 + 10 =
                    // 12.
                    const std::int32_t id =
                        checked_id(state, offset_sum(state, master, k1, einc1, k2, einc2, k3, einc3));
                    const std::int64_t shift =
                        offset_sum(state, 0, k1, ninc1, k2, ninc2, k3, ninc3);
                    // Type, hybrid flag and source line come from the master; what changes is the
                    // node list.
                    Element e = base;
                    // A node the copy names but nobody defined stays undefined; it is
                    // refused where the mesh is checked, never invented here.
                    for (std::int32_t& node : e.nodes) node = checked_id(state, node + shift);
                    elements[id] = std::move(e);
                    ids.push_back(id);
                }
    }
    // The master is part of the named set, as it was pushed before the loops.
    if (has_param(state, "ELSET"))
        append_sorted_unique((*scope.raw_elsets)[param_upper(state, "ELSET", "")], ids);
    state.line_index = block.next;
}

}  // namespace

// Binds the keywords to their handlers. The generators read nodes and elements that earlier
// keywords stored, so they depend on being called in deck order.
void register_mesh_keywords(KeywordHandlerTable& table) {
    table.add("*NODE", handle_node);
    table.add("*NGEN", handle_ngen);
    table.add("*NMAP", handle_nmap);
    table.add("*NFILL", handle_nfill);
    table.add("*NCOPY", handle_ncopy);
    table.add("*ELEMENT", handle_element);
    table.add("*ELGEN", handle_elgen);
}

}  // namespace quellarion
