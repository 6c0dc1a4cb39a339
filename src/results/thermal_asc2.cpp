#include "results/thermal_asc2.hpp"

#include <array>
#include <cstdio>
#include <fstream>

#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "base/number_format.hpp"

namespace quellarion {

namespace {

constexpr int kWidth = 15;

std::string id_field(long long id) {
    std::string f = std::to_string(id);
    if (f.size() < static_cast<std::size_t>(kWidth)) f.append(kWidth - f.size(), ' ');
    return f;
}

std::string label_field(const char* label) {
    std::string f = label;
    f.append(kWidth - f.size(), ' ');
    return f;
}

std::string frame_line(const ThermalFieldResult& fr) {
    char t[64];
    std::snprintf(t, sizeof t, "%.8e", fr.time);
    return "Increment Number: " + std::to_string(fr.increment) + "               Step Time: " + t +
           " \n";
}

template <int C, class Get>
void nodal_block(std::ostream& out, const Model& model, const char* header, Get get) {
    out << header << '\n';
    std::array<double, C> mx, mn;
    std::array<long long, C> nmx{}, nmn{};
    mx.fill(-1e300);
    mn.fill(1e300);
    for (const auto& [nid, x] : model.nodes) {
        const std::array<double, C> v = get(nid);
        out << id_field(nid);
        for (int c = 0; c < C; ++c) {
            out << format_asc2_value(v[c], kWidth);
            if (v[c] > mx[c] || nmx[c] == 0) {
                mx[c] = v[c];
                nmx[c] = nid;
            }
            if (v[c] < mn[c] || nmn[c] == 0) {
                mn[c] = v[c];
                nmn[c] = nid;
            }
        }
        out << '\n';
    }
    out << '\n';
    out << label_field("Maximum");
    for (int c = 0; c < C; ++c) out << format_asc2_value(mx[c], kWidth);
    out << '\n' << label_field("Node");
    for (int c = 0; c < C; ++c) out << id_field(nmx[c]);
    out << '\n' << label_field("Minimum");
    for (int c = 0; c < C; ++c) out << format_asc2_value(mn[c], kWidth);
    out << '\n' << label_field("Node");
    for (int c = 0; c < C; ++c) out << id_field(nmn[c]);
    out << "\n\n";
}

void element_block(std::ostream& out, const Model& model, const char* header,
                   const std::map<ElementNodeKey, std::array<double, 3>>& values) {
    out << header << '\n';
    for (const auto& [eid, e] : model.elements)
        for (std::int32_t nid : e.nodes) {
            const auto it = values.find({eid, nid});
            const std::array<double, 3> v = it == values.end() ? std::array<double, 3>{} : it->second;
            out << id_field(eid) << id_field(nid);
            for (double d : v) out << format_asc2_value(d, kWidth);
            out << '\n';
        }
    out << '\n';
}

void write_frame(std::ostream& out, const Model& model, const ThermalFieldResult& fr) {
    const std::string fl = frame_line(fr);
    auto vec3 = [](const std::map<std::int32_t, std::array<double, 3>>& m) {
        return [&m](std::int32_t nid) {
            const auto it = m.find(nid);
            return it == m.end() ? std::array<double, 3>{} : it->second;
        };
    };
    out << "Output results at nodes:\n" << fl;
    nodal_block<3>(out, model, "NodeId         GTxx           GTyy           GTzz           ",
                   vec3(fr.nodal_gradient));
    nodal_block<3>(out, model, "NodeId         HFxx           HFyy           HFzz           ",
                   vec3(fr.nodal_flux));
    nodal_block<1>(out, model, "NodeId         Temp1          ", [&](std::int32_t nid) {
        const auto it = fr.temperature.find(nid);
        return std::array<double, 1>{it == fr.temperature.end() ? 0.0 : it->second};
    });
    out << "Output results at nodes of element:\n" << fl;
    element_block(out, model,
                  "ElementId      NodeId         GTxx           GTyy           GTzz           ",
                  fr.elnodal_gradient);
    element_block(out, model,
                  "ElementId      NodeId         HFxx           HFyy           HFzz           ",
                  fr.elnodal_flux);
}

}  // namespace

void write_thermal_asc2_refs(const std::string& path, const Model& model,
                             const std::vector<const ThermalFieldResult*>& frames) {
    std::ofstream out = open_checked_output(path);
    for (const ThermalFieldResult* fr : frames) write_frame(out, model, *fr);
    finish_checked_output(out, path);
}

void write_thermal_asc2(const std::string& path, const Model& model,
                        const std::vector<ThermalFieldResult>& frames) {
    std::vector<const ThermalFieldResult*> refs;
    for (const ThermalFieldResult& fr : frames) refs.push_back(&fr);
    write_thermal_asc2_refs(path, model, refs);
}

}  // namespace quellarion
