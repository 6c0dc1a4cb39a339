/*
 * Formats result tables row by row and writes them as comma-separated text. A writer opens its
 * file with open_checked_output, hands an OrderedRowWriter a row count and a callback that formats
 * row i, and ends with finish_checked_output, which moves the finished file to its path. The keys
 * are first gathered in a vector, because a map cannot be reached by row number. The callbacks
 * read shared data and change nothing but their own line.
 */
#include "results/csv_tables.hpp"

#include <map>
#include <vector>

#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "base/number_format.hpp"
#include "results/ordered_rows.hpp"

namespace quellarion {

namespace {

// The comma comes before the number, so a row is its id followed by value calls, with no trailing
// comma to remove.
void value(std::string& out, double v) {
    out += ',';
    append_scientific12(out, v);
}

// Ascending model node ids, for tables written block by block.
std::vector<std::int32_t> node_ids(const Model& model) {
    std::vector<std::int32_t> ids;
    ids.reserve(model.nodes.size());
    for (const auto& entry : model.nodes) ids.push_back(entry.first);
    return ids;
}

// A missing entry becomes 0 so that a row keeps its full number of columns; in the table it looks
// the same as a stored 0.
double value_or_zero(const std::map<std::int32_t, double>& m, std::int32_t id) {
    const auto it = m.find(id);
    return it == m.end() ? 0.0 : it->second;
}

}  // namespace

void put_u_csv(std::ostream& out, const Model& model, const FieldResult& frame) {
    OrderedRowWriter w(out);
    w.text() += "node,ux,uy,uz\n";
    const std::vector<std::int32_t> ids = node_ids(model);
    w.rows(ids.size(), [&](std::string& line, std::size_t i) {
        // at throws for a missing node. In write_u_csv that skips finish_checked_output, so a file
        // already at path is not replaced.
        const auto& u = frame.nodal_u.at(ids[i]);
        append_integer(line, ids[i]);
        for (double c : u) value(line, c);
        line += '\n';
    });
}

void write_u_csv(const std::string& path, const Model& model, const FieldResult& frame) {
    std::ofstream out = open_checked_output(path);
    // The row writer lives inside put_u_csv and is gone on return, before the stream is closed.
    put_u_csv(out, model, frame);
    finish_checked_output(out, path);
}

void write_t_csv(const std::string& path, const Model& model) {
    std::ofstream out = open_checked_output(path);
    {
        // The inner scope destroys the row writer before finish_checked_output closes the stream
        // it refers to.
        OrderedRowWriter w(out);
        w.text() += "node,T\n";
        const std::vector<std::int32_t> ids = node_ids(model);
        w.rows(ids.size(), [&](std::string& line, std::size_t i) {
            append_integer(line, ids[i]);
            value(line, value_or_zero(model.temperatures, ids[i]));
            line += '\n';
        });
    }
    finish_checked_output(out, path);
}

void write_peeq_csv(const std::string& path, const FieldResult& frame) {
    std::ofstream out = open_checked_output(path);
    {
        OrderedRowWriter w(out);
        w.text() += "elem,node,peeq\n";
        // The entries in key order, so that the rows can be formatted block by block.
        std::vector<const std::pair<const ElementNodeKey, double>*> entries;
        // Pointers into the frame's container, not copies: they hold because frame stays unchanged
        // while the rows are formatted.
        entries.reserve(frame.elnodal_peeq.size());
        for (const auto& entry : frame.elnodal_peeq) entries.push_back(&entry);
        w.rows(entries.size(), [&](std::string& line, std::size_t i) {
            const auto& [key, v] = *entries[i];
            append_integer(line, key.first);
            line += ',';
            append_integer(line, key.second);
            value(line, v);
            line += '\n';
        });
    }
    finish_checked_output(out, path);
}

void write_contact_csv(const std::string& path, const Model& model, const FieldResult& frame) {
    // In the order of the names in the header line below; a new column must be added at the same
    // place in both.
    const std::map<std::int32_t, double>* columns[] = {
        &frame.contact_copen,  &frame.contact_cpres,  &frame.contact_cshear1,
        &frame.contact_cshear2, &frame.contact_cnormf, &frame.contact_carea,
        &frame.contact_cslip1, &frame.contact_cslip2, &frame.contact_cstatus};
    std::ofstream out = open_checked_output(path);
    {
        OrderedRowWriter w(out);
        w.text() += "node,copen,cpres,cshear1,cshear2,cnormf,carea,cslip1,cslip2,cstatus\n";
        const std::vector<std::int32_t> ids = node_ids(model);
        w.rows(ids.size(), [&](std::string& line, std::size_t i) {
            append_integer(line, ids[i]);
            for (const auto* column : columns) value(line, value_or_zero(*column, ids[i]));
            line += '\n';
        });
    }
    finish_checked_output(out, path);
}

}  // namespace quellarion
