#include "results/csv_tables.hpp"

#include <map>

#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "base/number_format.hpp"

namespace quellarion {

namespace {

std::string value(double v) { return format_scientific(v, 12); }

double value_or_zero(const std::map<std::int32_t, double>& m, std::int32_t id) {
    const auto it = m.find(id);
    return it == m.end() ? 0.0 : it->second;
}

}  // namespace

void write_u_csv(const std::string& path, const Model& model, const FieldResult& frame) {
    std::ofstream out = open_checked_output(path);
    out << "node,ux,uy,uz\n";
    for (const auto& [nid, x] : model.nodes) {
        const auto& u = frame.nodal_u.at(nid);
        out << nid << ',' << value(u[0]) << ',' << value(u[1]) << ',' << value(u[2]) << '\n';
    }
    finish_checked_output(out, path);
}

void write_t_csv(const std::string& path, const Model& model) {
    std::ofstream out = open_checked_output(path);
    out << "node,T\n";
    for (const auto& [nid, x] : model.nodes) {
        out << nid << ',' << value(value_or_zero(model.temperatures, nid)) << '\n';
    }
    finish_checked_output(out, path);
}

void write_peeq_csv(const std::string& path, const FieldResult& frame) {
    std::ofstream out = open_checked_output(path);
    out << "elem,node,peeq\n";
    for (const auto& [key, v] : frame.elnodal_peeq) {
        out << key.first << ',' << key.second << ',' << value(v) << '\n';
    }
    finish_checked_output(out, path);
}

void write_contact_csv(const std::string& path, const Model& model, const FieldResult& frame) {
    const std::map<std::int32_t, double>* columns[] = {
        &frame.contact_copen,  &frame.contact_cpres,  &frame.contact_cshear1,
        &frame.contact_cshear2, &frame.contact_cnormf, &frame.contact_carea,
        &frame.contact_cslip1, &frame.contact_cslip2, &frame.contact_cstatus};
    std::ofstream out = open_checked_output(path);
    out << "node,copen,cpres,cshear1,cshear2,cnormf,carea,cslip1,cslip2,cstatus\n";
    for (const auto& [nid, x] : model.nodes) {
        out << nid;
        for (const auto* column : columns) out << ',' << value(value_or_zero(*column, nid));
        out << '\n';
    }
    finish_checked_output(out, path);
}

}  // namespace quellarion
