/*
 * Writes the ASC2 text of heat-run frames in columns 15 characters wide. For each frame,
 * write_frame puts out three nodal blocks (gradient, flux, temperature) with their extremes, then
 * two element-nodal blocks. All text goes through one OrderedRowWriter, so the blocks appear in
 * the order of the calls. Values absent from a frame's maps are written as zeros, so each frame of
 * a model has the same rows.
 */
#include "results/thermal_asc2.hpp"

#include <array>
#include <cstdio>
#include <fstream>

#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "base/number_format.hpp"
#include "results/ordered_rows.hpp"

namespace quellarion {

namespace {

constexpr int kWidth = 15;


// Pads a label to the width of the id column, so that the extremes stand under their components:
// "Maximum" gets 8 spaces. The label must not be longer than kWidth, because the subtraction is
// unsigned and would wrap.
std::string label_field(const char* label) {
    std::string f = label;
    f.append(kWidth - f.size(), ' ');
    return f;
}

std::string frame_line(const ThermalFieldResult& fr) {
    std::string s = "Increment Number: " + std::to_string(fr.increment) + "               Step Time: ";
    append_scientific(s, fr.time, 8);
    return s + " \n";
}

// Writes one row per node, with the C components that get(nid) returns, and finds each component's
// extremes in the same pass. Zeros that get returns for absent nodes count as values: with 20 at
// node 1 and nothing at node 2, the minimum is 0 at node 2.
template <int C, class Get>
void nodal_block(OrderedRowWriter& w, const Model& model, const char* header, Get get) {
    std::string& out = w.text();
    out += header;
    out += '\n';
    std::array<double, C> mx, mn;
    // Node 0 means that no node has been taken yet, so the model's node ids must not be 0.
    std::array<long long, C> nmx{}, nmn{};
    mx.fill(-1e300);
    mn.fill(1e300);
    for (const auto& [nid, x] : model.nodes) {
        const std::array<double, C> v = get(nid);
        append_padded_integer(out, nid, kWidth);
        for (int c = 0; c < C; ++c) {
            append_asc2_value(out, v[c], kWidth);
            // The test for 0 takes the first node whatever its value, even one beyond the start
            // values. The strict comparison then keeps the lowest id among equals: 5, 7, 7 at
            // nodes 1, 2, 3 gives the maximum 7 at node 2.
            if (v[c] > mx[c] || nmx[c] == 0) {
                mx[c] = v[c];
                nmx[c] = nid;
            }
            if (v[c] < mn[c] || nmn[c] == 0) {
                mn[c] = v[c];
                nmn[c] = nid;
            }
        }
        out += '\n';
        // Passes the text on once it reaches 1 MiB, so that a large block is not held whole in
        // memory. The reference out is used again afterwards.
        if (out.size() >= (1u << 20)) w.flush();
    }
    out += '\n';
    out += label_field("Maximum");
    for (int c = 0; c < C; ++c) append_asc2_value(out, mx[c], kWidth);
    out += '\n';
    out += label_field("Node");
    for (int c = 0; c < C; ++c) append_padded_integer(out, nmx[c], kWidth);
    out += '\n';
    out += label_field("Minimum");
    for (int c = 0; c < C; ++c) append_asc2_value(out, mn[c], kWidth);
    out += '\n';
    out += label_field("Node");
    for (int c = 0; c < C; ++c) append_padded_integer(out, nmn[c], kWidth);
    out += "\n\n";
}

// Writes a row for each node of each element, in the element's own node order.
void element_block(OrderedRowWriter& w, const std::vector<const std::pair<const std::int32_t, Element>*>& elements,
                   const char* header, const std::map<ElementNodeKey, std::array<double, 3>>& values) {
    w.text() += header;
    w.text() += '\n';
    // The callback appends to the string it is given, not to w.text().
    w.rows(elements.size(), [&](std::string& out, std::size_t i) {
        const auto& [eid, e] = *elements[i];
        for (std::int32_t nid : e.nodes) {
            const auto it = values.find({eid, nid});
            const std::array<double, 3> v = it == values.end() ? std::array<double, 3>{} : it->second;
            append_padded_integer(out, eid, kWidth);
            append_padded_integer(out, nid, kWidth);
            for (double d : v) append_asc2_value(out, d, kWidth);
            out += '\n';
        }
    });
    w.text() += '\n';
}

void write_frame(OrderedRowWriter& out, const Model& model, const ThermalFieldResult& fr) {
    // The map has no access by index, which rows() needs, so pointers to its entries are gathered;
    // the model must not change while they are in use.
    std::vector<const std::pair<const std::int32_t, Element>*> elements;
    elements.reserve(model.elements.size());
    for (const auto& entry : model.elements) elements.push_back(&entry);
    const std::string fl = frame_line(fr);
    // Makes a getter for nodal_block. It refers to the frame's map itself and gives three zeros
    // for an absent node.
    auto vec3 = [](const std::map<std::int32_t, std::array<double, 3>>& m) {
        return [&m](std::int32_t nid) {
            const auto it = m.find(nid);
            return it == m.end() ? std::array<double, 3>{} : it->second;
        };
    };
    out.text() += "Output results at nodes:\n";
    out.text() += fl;
    nodal_block<3>(out, model, "NodeId         GTxx           GTyy           GTzz           ",
                   vec3(fr.nodal_gradient));
    nodal_block<3>(out, model, "NodeId         HFxx           HFyy           HFzz           ",
                   vec3(fr.nodal_flux));
    nodal_block<1>(out, model, "NodeId         Temp1          ", [&](std::int32_t nid) {
        const auto it = fr.temperature.find(nid);
        return std::array<double, 1>{it == fr.temperature.end() ? 0.0 : it->second};
    });
    out.text() += "Output results at nodes of element:\n";
    out.text() += fl;
    element_block(out, elements,
                  "ElementId      NodeId         GTxx           GTyy           GTzz           ",
                  fr.elnodal_gradient);
    element_block(out, elements,
                  "ElementId      NodeId         HFxx           HFyy           HFzz           ",
                  fr.elnodal_flux);
}

}  // namespace

// The pointers must not be null; each is dereferenced.
void write_thermal_asc2_refs(const std::string& path, const Model& model,
                             const std::vector<const ThermalFieldResult*>& frames) {
    std::ofstream out = open_checked_output(path);
    {
        // The writer's life ends before finish_checked_output, so no text it holds can come after
        // the stream is finished.
        OrderedRowWriter w(out);
        for (const ThermalFieldResult* fr : frames) write_frame(w, model, *fr);
    }
    finish_checked_output(out, path);
}

void write_thermal_asc2(const std::string& path, const Model& model,
                        const std::vector<ThermalFieldResult>& frames) {
    std::vector<const ThermalFieldResult*> refs;
    for (const ThermalFieldResult& fr : frames) refs.push_back(&fr);
    write_thermal_asc2_refs(path, model, refs);
}

}  // namespace quellarion
