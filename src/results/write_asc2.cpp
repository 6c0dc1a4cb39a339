#include "results/write_asc2.hpp"

#include <cstdio>
#include <set>

#include "results/thermal_asc2.hpp"
#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "model/element_predicates.hpp"
#include "results/invariants.hpp"
#include "base/number_format.hpp"
#include "results/section_point_results.hpp"

namespace quellarion {

namespace {

constexpr int kWidth = 15;
using Vec6 = std::array<double, 6>;

std::string fmt_row(const double* values, int count, int width) {
    std::string s;
    for (int i = 0; i < count; ++i) s += format_asc2_value(values[i], width);
    return s;
}

std::string fmt_node_row(const std::int64_t* ids, int count, int width) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        std::string f = std::to_string(ids[i]);
        if (static_cast<int>(f.size()) < width) f.append(width - f.size(), ' ');
        s += f;
    }
    return s;
}

std::string header(std::initializer_list<const char*> labels) {
    std::string s;
    for (const char* l : labels) {
        std::string f = l;
        if (f.size() < static_cast<std::size_t>(kWidth)) f.append(kWidth - f.size(), ' ');
        s += f;
    }
    return s + "\n";
}

const std::string& displacement_header() {
    static const std::string h = header({"NodeId", "Ux", "Uy", "Uz"});
    return h;
}
const std::string& strain_header(bool element) {
    static const std::string n = header({"NodeId", "Exx", "Eyy", "Ezz", "Exy", "Exz", "Eyz",
                                         "EPrin1", "EPrin2", "EPrin3"});
    static const std::string e = header({"ElementId", "NodeId", "Exx", "Eyy", "Ezz", "Exy",
                                         "Exz", "Eyz", "EPrin1", "EPrin2", "EPrin3"});
    return element ? e : n;
}
const std::string& stress_header(bool element) {
    static const std::string n =
        header({"NodeId", "Sxx", "Syy", "Szz", "Sxy", "Sxz", "Syz", "SvonMises", "SPrin1",
                "SPrin2", "SPrin3", "SInv3", "STresca", "SPress"});
    static const std::string e =
        header({"ElementId", "NodeId", "Sxx", "Syy", "Szz", "Sxy", "Sxz", "Syz", "SvonMises",
                "SPrin1", "SPrin2", "SPrin3", "SInv3", "STresca", "SPress"});
    return element ? e : n;
}
const std::string& contact_header() {
    static const std::string h = header({"NodeId", "COpen", "CPres", "CShear1", "CShear2",
                                         "CNormF", "CArea", "CSlip1", "CSlip2", "CStatus"});
    return h;
}

std::string frame_line(const FieldResult& fr) {
    char t[64];
    std::snprintf(t, sizeof t, "%.8e", fr.time);
    return "Increment Number: " + std::to_string(fr.increment) + "               Step Time: " +
           t + " \n";
}

std::string strain_values(const Vec6& e, double eprin1) {
    const auto p = principal_values(e, true);
    const double v[9] = {e[0], e[1], e[2], e[3], e[4], e[5], eprin1, p[1], p[2]};
    return fmt_row(v, 9, kWidth);
}

std::string stress_values(const Vec6& s, double mises) {
    const auto p = principal_values(s, false);
    const double v[13] = {s[0], s[1], s[2], s[3], s[4], s[5], mises, p[0], p[1], p[2],
                          inv3_stress(s), tresca(s), pressure(s)};
    return fmt_row(v, 13, kWidth);
}

// The Poisson's ratio does not enter eprin1_from_strain, so it is not looked up.
double element_eprin1(const Element& e, const Vec6& strain, bool beam_rule) {
    const double p1 = eprin1_from_strain(strain, e.type, 0.0);
    if (beam_rule && (e.type == "B21" || e.type == "B22" || e.type == "B23")) {
        // A uniaxial strain keeps its sign instead of reporting a zero principal value.
        const auto p = principal_values(strain, true);
        const double tr = strain[0] + strain[1] + strain[2];
        if (std::abs(p[0] * p[2]) <= std::max(tr * tr, 1e-300) * 1e-12) return tr;
    }
    return p1;
}

std::string element_ids(std::int32_t eid, std::int32_t nid) {
    const std::int64_t ids[2] = {eid, nid};
    return fmt_node_row(ids, 2, kWidth);
}

std::string node_id(std::int32_t nid) {
    const std::int64_t ids[1] = {nid};
    return fmt_node_row(ids, 1, kWidth);
}

template <class Map>
const typename Map::mapped_type* find_entry(const Map& m, const typename Map::key_type& k) {
    const auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

void write_frame(std::ostream& out, const Model& model, const FieldResult& fr) {
    const std::string fl = frame_line(fr);
    static const Vec6 zero6{};

    out << "Output results at nodes:\n" << fl;
    out << displacement_header();
    for (const auto& [nid, x] : model.nodes) {
        const auto* u = find_entry(fr.nodal_u, nid);
        const std::array<double, 3> v = u ? *u : std::array<double, 3>{};
        out << node_id(nid) << fmt_row(v.data(), 3, kWidth) << '\n';
    }
    out << '\n';

    out << strain_header(false);
    for (const auto& [nid, x] : model.nodes) {
        const auto* e = find_entry(fr.nodal_e, nid);
        const Vec6& v = e ? *e : zero6;
        const auto* p1 = find_entry(fr.nodal_eprin1, nid);
        out << node_id(nid) << strain_values(v, p1 ? *p1 : principal_values(v, true)[0]) << '\n';
    }
    out << '\n';

    out << stress_header(false);
    for (const auto& [nid, x] : model.nodes) {
        const auto* s = find_entry(fr.nodal_s, nid);
        const Vec6& v = s ? *s : zero6;
        const auto* m = find_entry(fr.nodal_mises, nid);
        out << node_id(nid) << stress_values(v, m ? *m : von_mises(v)) << '\n';
    }
    out << '\n';

    if (!fr.contact_cpres.empty() || !model.contact_pairs.empty()) {
        const std::map<std::int32_t, double>* columns[] = {
            &fr.contact_copen,   &fr.contact_cpres,  &fr.contact_cshear1,
            &fr.contact_cshear2, &fr.contact_cnormf, &fr.contact_carea,
            &fr.contact_cslip1,  &fr.contact_cslip2, &fr.contact_cstatus};
        out << contact_header();
        for (const auto& [nid, x] : model.nodes) {
            double v[9];
            for (int i = 0; i < 9; ++i) {
                const auto* c = find_entry(*columns[i], nid);
                v[i] = c ? *c : 0.0;
            }
            out << node_id(nid) << fmt_row(v, 9, kWidth) << '\n';
        }
        out << '\n';
    }

    for (const auto& [name, number] : {std::pair<const char*, int>{"SNEG", 1}, {"SPOS", 5}}) {
        out << "Output results at nodes of element, section point " << name << " (number "
            << number << "):\n"
            << fl;
        out << strain_header(true);
        for (const auto& [eid, e] : model.elements) {
            if (!is_shell(e.type)) continue;
            const bool top = shell_section_physical_layer(model, e, number) == 4;
            const auto& strains = top ? fr.section_tensors_4 : fr.section_tensors_5;
            for (std::int32_t nid : e.nodes) {
                if (const Vec6* v = find_entry(strains, {eid, nid})) {
                    out << element_ids(eid, nid) << strain_values(*v, element_eprin1(e, *v, false))
                        << '\n';
                }
            }
        }
        out << '\n';
        out << stress_header(true);
        for (const auto& [eid, e] : model.elements) {
            if (!is_shell(e.type)) continue;
            const bool top = shell_section_physical_layer(model, e, number) == 4;
            const auto& stresses = top ? fr.section_tensors_1 : fr.section_tensors_3;
            for (std::int32_t nid : e.nodes) {
                if (const Vec6* v = find_entry(stresses, {eid, nid})) {
                    out << element_ids(eid, nid) << stress_values(*v, von_mises(*v)) << '\n';
                }
            }
        }
        out << '\n';
    }

    if (!fr.beam_sections.empty()) {
        std::set<std::int32_t> points;
        for (const auto& [key, r] : fr.beam_sections) points.insert(std::get<0>(key));
        for (std::int32_t k : points) {
            out << "Output results at nodes of element, beam section point " << k << ":\n" << fl;
            out << strain_header(true);
            for (const auto& [eid, e] : model.elements) {
                for (std::int32_t nid : e.nodes) {
                    if (const auto* r = find_entry(fr.beam_sections, {k, nid, eid})) {
                        out << element_ids(eid, nid)
                            << strain_values(r->strain, element_eprin1(e, r->strain, true)) << '\n';
                    }
                }
            }
            out << '\n';
            out << stress_header(true);
            for (const auto& [eid, e] : model.elements) {
                for (std::int32_t nid : e.nodes) {
                    if (const auto* r = find_entry(fr.beam_sections, {k, nid, eid})) {
                        out << element_ids(eid, nid) << stress_values(r->stress, von_mises(r->stress))
                            << '\n';
                    }
                }
            }
            out << '\n';
        }
    }

    // Shells with section-point results are reported there, not here.
    auto element_listed = [&](std::int32_t eid, const Element& e) {
        if (!is_shell(e.type) || fr.section_tensors_1.empty()) return true;
        for (std::int32_t nid : e.nodes) {
            if (fr.section_tensors_1.count({eid, nid})) return false;
        }
        return true;
    };
    auto reported_node = [&](std::int32_t nid) {
        const auto it = model.node_links.find(nid);
        return it == model.node_links.end() ? nid : it->second;
    };
    out << "Output results at nodes of element:\n" << fl;
    out << strain_header(true);
    for (const auto& [eid, e] : model.elements) {
        if (!element_listed(eid, e)) continue;
        for (std::int32_t nid : e.nodes) {
            if (const Vec6* v = find_entry(fr.elnodal_e, {eid, nid})) {
                out << element_ids(eid, reported_node(nid))
                    << strain_values(*v, element_eprin1(e, *v, true)) << '\n';
            }
        }
    }
    out << '\n';
    out << stress_header(true);
    for (const auto& [eid, e] : model.elements) {
        if (!element_listed(eid, e)) continue;
        for (std::int32_t nid : e.nodes) {
            if (const Vec6* v = find_entry(fr.elnodal_s, {eid, nid})) {
                out << element_ids(eid, reported_node(nid)) << stress_values(*v, von_mises(*v))
                    << '\n';
            }
        }
    }
    out << '\n';
}

void write_asc2_refs(const std::string& path, const Model& model,
                     const std::vector<const FieldResult*>& frames) {
    std::ofstream out = open_checked_output(path);
    for (const FieldResult* fr : frames) write_frame(out, model, *fr);
    finish_checked_output(out, path);
}

}  // namespace

void write_asc2(const std::string& path, const Model& model, const std::vector<FieldResult>& frames) {
    std::vector<const FieldResult*> refs;
    refs.reserve(frames.size());
    for (const FieldResult& fr : frames) refs.push_back(&fr);
    write_asc2_refs(path, model, refs);
}

void write_asc2_frame(const std::string& path, const Model& model, const FieldResult& frame) {
    write_asc2_refs(path, model, {&frame});
}

void write_thermal_asc2_frame(const std::string& path, const Model& model,
                              const ThermalFieldResult& result) {
    write_thermal_asc2_refs(path, model, {&result});
}

}  // namespace quellarion
