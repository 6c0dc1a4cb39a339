// *SYSTEM (the frame later node coordinates are given in) and *ORIENTATION
// (named local axes for sections and connectors). Orientations given by
// nodes get their axes after the last line, once every node is placed.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "base/input_diagnostics.hpp"
#include "base/text.hpp"
#include "base/vec3.hpp"
#include "input/resolution/constraint_references.hpp"
#include "input/resolution/coordinate_systems.hpp"
#include "input/deck/deck_lines.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/resolution/constraints.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

using Vec3 = std::array<double, 3>;

// Handlers call this while state.line_index still stands on the keyword, because the error is
// reported for the current line. Calling it after the index has moved to block.next would point
// the user at the wrong keyword.
[[noreturn]] void refuse_coordinate_system(const ParseState& state, const std::string& keyword,
                                           const std::string& parameter, const std::string& detail) {
    refuse_on_current_line(state, InputErrorCode::INVALID_COORDINATE_SYSTEM, keyword, parameter, detail);
}

// Flattens the numbers of all data lines into one list, so their split over lines does not matter
// here. build_nodal_coordinate_system then decides whether the list makes a frame and supplies the
// message if it does not.
void handle_system(ParseState& state) {
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    std::vector<double> values;
    for (const std::string& line : block.lines) {
        for (const std::string& field : split_tokens(line)) {
            double v = 0.0;
            // A field read only in part would place every later node elsewhere.
            if (!try_exact_finite_float(field, v))
                refuse_coordinate_system(state, "*SYSTEM", "", "SYSTEM 数据含非数值坐标");
            values.push_back(v);
        }
    }
    // The frame goes to the open part or, outside a part, to the model, and replaces the one held
    // there. A refused list throws before the assignment, so the earlier frame is not overwritten
    // by a half-built one.
    NodalCoordinateSystem system;
    std::string message;
    if (!build_nodal_coordinate_system(values, system, message))
        refuse_coordinate_system(state, "*SYSTEM", "", message);
    (state.part_open ? state.part_system : state.model_system) = system;
    ++state.model.system_count;
    state.line_index = block.next;
}

std::string line_prefix(const ParseState& state) {
    return "输入文件第 " + current_line_text(state) + " 行关键字 *ORIENTATION";
}

// A whole number in [lo, hi] written as an integer or an integral float.
bool whole_in_range(const std::string& field, double lo, double hi, int& out) {
    // With bounds 1 and 3, the fields 2 and 2.0 both give 2, while 2.5 fails the truncation test
    // and 4 the upper bound. After such a refusal out still holds the caller's value.
    double v = 0.0;
    if (!try_exact_finite_float(field, v) || v != std::trunc(v) || v < lo || v > hi) return false;
    return truncate_to_int(v, out);
}

// Files the orientation under the name as written and under its upper-case form, because
// handle_orientation keeps the case of NAME while section keywords upper-case their reference. A
// name such as Ori1 is found as Ori1 and ORI1. An existing entry under either key is overwritten.
// With directions null, model.orients is left alone.
void store_orientation(Model& model, const OrientationDef& o, const OrientDef* directions) {
    for (const std::string& key : {o.name, ascii_upper(o.name)}) {
        model.orientations[key] = o;
        if (directions != nullptr) {
            // The copy takes its name from o, so callers may pass directions that were never
            // named, as handle_coordinate_orientation does with its points.
            OrientDef d = *directions;
            d.name = o.name;
            model.orients[key] = d;
        }
    }
}

// Only checks and records the node ids, since the nodes may be defined further down in the deck.
// The axes are worked out by phase_node_orientations from the pending entry pushed here.
void handle_node_orientation(ParseState& state, OrientationDef& o, const DataBlock& block) {
    const std::string where = "DEFINITION=NODES";
    // Node ids inside a part are part-local; nothing maps them per instance.
    if (state.part_open || o.system != "RECTANGULAR")
        reject_unimplemented_parameter(state, "*ORIENTATION", "DEFINITION=NODES/SYSTEM/LEVEL");
    if (block.lines.empty() || block.lines.size() > 2) reject_unimplemented_parameter(state, "*ORIENTATION", where);
    const std::vector<std::string> f = split_comma_preserve(block.lines[0]);
    if (f.size() != 2 && f.size() != 3) reject_unimplemented_parameter(state, "*ORIENTATION", where);
    NodeOrientationPending p;
    p.name = o.name;
    // The site is taken now because state.line_index still stands on the keyword. The later phase
    // runs when the parser has moved on and needs it for its messages.
    p.site = {line_source_file(state, state.line_index), current_line_number(state)};
    for (std::size_t k = 0; k < 3; ++k) {
        // The third node is the optional origin. It may be missing, empty or written as 0, which
        // is why its lower bound is 0 and not 1; phase_node_orientations reads 0 as no origin
        // node.
        if (k == 2 && (f.size() < 3 || f[2].empty())) break;
        int id = 0;
        if (!whole_in_range(f[k], k == 2 ? 0.0 : 1.0, 2147483647.0, id))
            reject_unimplemented_parameter(state, "*ORIENTATION", where);
        p.nodes[k] = id;
    }
    if (block.lines.size() == 2) {
        const std::vector<std::string> r = split_comma_preserve(block.lines[1]);
        int axis = 0;
        // Both the axis and the angle are required here, unlike in the coordinate form, where a
        // rotation line may give the axis alone.
        if (r.size() != 2 || !whole_in_range(r[0], 1.0, 3.0, axis) || !try_exact_finite_float(r[1], p.angle))
            reject_unimplemented_parameter(state, "*ORIENTATION", "ROTATION");
        p.local_axis = axis;
    }
    o.rotation_axis = p.local_axis;
    state.node_orientation_pendings.push_back(std::move(p));
    // Stored without directions so that the name already exists. phase_node_orientations fetches
    // this entry with at(), which would throw if it were absent, and then stores it again with its
    // axes.
    store_orientation(state.model, o, nullptr);
}

// Axes from points a and b (and an origin c): e1 along a - c, e3 normal to
// the plane of a - c and b - c.
void handle_coordinate_orientation(ParseState& state, OrientationDef& o, const DataBlock& block) {
    // Cylindrical and spherical axes vary from point to point; taking them
    // as rectangular would turn every material direction.
    if (o.system != "RECTANGULAR") reject_unimplemented_parameter(state, "*ORIENTATION", "SYSTEM");
    if (block.lines.empty() || block.lines.size() > 2)
        reject_invalid_input(state, "*ORIENTATION", "DATA",
                             line_prefix(state) + " 须有一行坐标（a、b，可选原点 c）和可选的一行旋转（轴, 角度）");
    std::vector<double> v;
    for (const std::string& field : split_tokens(block.lines[0])) {
        double x = 0.0;
        if (!try_exact_finite_float(field, x))
            reject_invalid_input(state, "*ORIENTATION", "DATA",
                                 line_prefix(state) + " 的坐标「" + field + "」无法读取，不能静默跳过");
        v.push_back(x);
    }
    if (v.size() != 6 && v.size() != 9)
        refuse_coordinate_system(state, "*ORIENTATION", "DATA",
                                 line_prefix(state) + " 的第一行须给出 6 或 9 个坐标值，实际 " +
                                     std::to_string(v.size()) + " 个");
    // Keeps the points as the user gave them. They become the material directions unless a
    // rotation follows, in which case they no longer describe the turned axes.
    OrientDef points;
    points.a = {v[0], v[1], v[2]};
    points.b = {v[3], v[4], v[5]};
    // Six values leave out c, and the axes are then measured from the global origin. Nine values
    // give c, and the flags below mark the third point as that origin.
    const Vec3 origin = v.size() == 9 ? Vec3{v[6], v[7], v[8]} : Vec3{0.0, 0.0, 0.0};
    if (v.size() == 9) {
        points.c = origin;
        points.relative = true;
        points.third_is_origin = true;
    }
    const Vec3 u{points.a[0] - origin[0], points.a[1] - origin[1], points.a[2] - origin[2]};
    const Vec3 w{points.b[0] - origin[0], points.b[1] - origin[1], points.b[2] - origin[2]};
    Vec3 e1 = u;
    if (!normalize_vec(e1))
        refuse_coordinate_system(state, "*ORIENTATION", "DATA",
                                 line_prefix(state) + " 的点 a 与原点重合，局部 1 轴无法确定");
    // For a = (0,2,0) and b = (-1,0,0) without c, e1 is (0,1,0), e3 is (0,0,1) and e2 becomes
    // (-1,0,0). So b only fixes the side of the plane on which e2 lies; it need not be
    // perpendicular to a.
    Vec3 e3 = vec3::cross(e1, w);
    // Collinear a and b leave the 1-2 plane undefined.
    if (!(vec3::norm(e3) > 1e-12 * vec3::norm(w)) || !normalize_vec(e3))
        refuse_coordinate_system(state, "*ORIENTATION", "DATA",
                                 line_prefix(state) + " 的点 a、b 与原点共线，局部 1-2 平面无法确定");
    const Vec3 e2 = vec3::cross(e3, e1);
    // Nine numbers, axis after axis: e1, then e2, then e3. phase_node_orientations fills them in
    // the same order, so a change must be made in both places.
    o.axes = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
    bool rotated = false;
    if (block.lines.size() == 2) {
        const std::vector<std::string> r = split_tokens(block.lines[1]);
        int axis = 1;
        double angle = 0.0;
        if (r.empty() || r.size() > 2 || !whole_in_range(r[0], 1.0, 3.0, axis) ||
            (r.size() == 2 && !try_exact_finite_float(r[1], angle)))
            reject_unimplemented_parameter(state, "*ORIENTATION", "ROTATION");
        o.rotation_axis = axis;
        // A smaller angle counts as no rotation, so the given points are kept as directions
        // instead of being rebuilt from the axes. The rotation axis is recorded either way.
        if (std::abs(angle) > 1e-12) {
            rotate_orientation_axes(o.axes, axis, angle);
            rotated = true;
        }
    }
    // The material directions follow the rotation as well.
    const OrientDef directions = rotated ? orient_def_from_axes(o.name, o.axes) : points;
    store_orientation(state.model, o, &directions);
    // Remembered so that phase_node_orientations can refuse a turned instance of this part. The
    // instances are checked there and not here, since they may follow later in the deck.
    if (state.part_open)
        state.part_orientations.push_back(
            {state.current_part, o.name, {line_source_file(state, state.line_index), current_line_number(state)}});
}

// Checks the parameters, fills in defaults and hands the data block to the handler for the
// definition. Without parameters the result is a rectangular system named ORI given by
// coordinates.
void handle_orientation(ParseState& state) {
    for (const auto& [name, value] : state.params)
        if (name != "NAME" && name != "DEFINITION" && name != "SYSTEM")
            reject_unimplemented_parameter(state, "*ORIENTATION", name);
    OrientationDef o;
    o.name = strip_quotes(param_value(state, "NAME", "ORI"));
    o.definition = ascii_upper(strip_quotes(param_value(state, "DEFINITION", "COORDINATES")));
    o.system = ascii_upper(strip_quotes(param_value(state, "SYSTEM", "RECTANGULAR")));
    if (o.name.empty())
        reject_invalid_input(state, "*ORIENTATION", "NAME", line_prefix(state) + " 的 NAME= 没有给出方向名");
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (o.definition == "NODES") {
        handle_node_orientation(state, o, block);
    } else if (o.definition == "COORDINATES") {
        handle_coordinate_orientation(state, o, block);
    } else {
        // Offsets to nodes and user routines would need per-element axes.
        reject_unimplemented_parameter(state, "*ORIENTATION", "DEFINITION");
    }
    // Moved only after the handlers have run, because they record their sites and word their
    // errors from the keyword line.
    state.line_index = block.next;
}

}  // namespace

// Must run once nodes and instances are complete. It first refuses part orientations used by
// turned instances, then turns each pending node definition into axes and stores it over the
// placeholder. An instance that is only shifted passes, since shifting leaves directions
// unchanged.
void phase_node_orientations(ParseState& state) {
    Model& model = state.model;
    // One set of axes serves every instance: a turned instance would keep
    // its material directions unturned.
    for (const PartOrientation& p : state.part_orientations)
        for (const InstanceDef& inst : state.instances)
            if (inst.part == p.part && inst.rotate && inst.angle != 0.0) {
                InputDiagnostic d{InputErrorCode::UNSUPPORTED_PARAMETER, "*ORIENTATION", "INSTANCE",
                                  p.site.source.empty() ? state.deck_path : p.site.source, p.site.line,
                                  "零件 " + p.part + " 内的方向 " + p.name + " 不随旋转的实例 " + inst.name +
                                      " 转动，材料方向会错，请在装配层定义方向"};
                throw InputError(std::move(d));
            }
    for (const NodeOrientationPending& p : state.node_orientation_pendings) {
        // Zero-initialised, so without an origin node x[2] stays at the global origin and the
        // differences below need no special case.
        std::array<Vec3, 3> x{};
        for (std::size_t k = 0; k < 3; ++k) {
            if (k == 2 && p.nodes[2] == 0) break;
            // The deck's id is first translated to the assembly's numbering; the message below
            // still quotes the id the user wrote.
            const std::int32_t id = assembly_node_id(state, p.nodes[k]);
            const auto it = model.nodes.find(id);
            if (it == model.nodes.end()) {
                InputDiagnostic d{InputErrorCode::INVALID_COORDINATE_SYSTEM, "*ORIENTATION", "DEFINITION=NODES",
                                  p.site.source.empty() ? state.deck_path : p.site.source, p.site.line,
                                  "局部方向引用不存在的节点 " + std::to_string(p.nodes[k])};
                throw InputError(std::move(d));
            }
            x[k] = it->second;
        }
        const Vec3 u{x[0][0] - x[2][0], x[0][1] - x[2][1], x[0][2] - x[2][2]};
        const Vec3 w{x[1][0] - x[2][0], x[1][1] - x[2][1], x[1][2] - x[2][2]};
        const Vec3 n = vec3::cross(u, w);
        const double nu = vec3::norm(u), nw = vec3::norm(w), nn = vec3::norm(n);
        // The length of n is |u| |w| times the sine of the angle between them, so the limit of
        // 1e-12 is on the sine and does not depend on the model's length unit. The explicit zero
        // tests also keep the divisions below from dividing by zero.
        if (nu == 0.0 || nw == 0.0 || !std::isfinite(nn) || nn <= nw * nu * 1e-12) {
            InputDiagnostic d{InputErrorCode::INVALID_COORDINATE_SYSTEM, "*ORIENTATION", "DEFINITION=NODES",
                              p.site.source.empty() ? state.deck_path : p.site.source, p.site.line,
                              "节点定义局部轴的点重合或共线"};
            throw InputError(std::move(d));
        }
        const Vec3 e1{u[0] / nu, u[1] / nu, u[2] / nu};
        const Vec3 e3{n[0] / nn, n[1] / nn, n[2] / nn};
        const Vec3 e2 = vec3::cross(e3, e1);
        // Works on a copy of the placeholder, which keeps its name, definition and system. Storing
        // it refreshes both spellings of the name and adds the directions.
        OrientationDef o = model.orientations.at(p.name);
        o.axes = {e1[0], e1[1], e1[2], e2[0], e2[1], e2[2], e3[0], e3[1], e3[2]};
        o.rotation_axis = p.local_axis;
        rotate_orientation_axes(o.axes, p.local_axis, p.angle);
        const OrientDef directions = orient_def_from_axes(p.name, o.axes);
        store_orientation(model, o, &directions);
    }
}

void register_orientation_keywords(KeywordHandlerTable& table) {
    table.add("*SYSTEM", handle_system);
    table.add("*ORIENTATION", handle_orientation);
}

}  // namespace quellarion
