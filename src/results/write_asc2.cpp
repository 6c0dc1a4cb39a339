/*
 * Writes the ASC2 text of structural frames, and joins frame files that are already written. Each
 * frame goes through write_frame, which puts out the nodal blocks, the contact block, the shell
 * section points, the beam section points and last the remaining element-nodal values. Its text
 * depends on the model and that frame alone, with no file header, so the files of write_asc2_frame
 * joined in order by write_asc2_joined give the text write_asc2 would give. ModelOrder fixes the
 * ascending order of the rows and is built once per file. Nodal rows are filled with zeros where a
 * result is absent, while element rows are left out.
 */
#include "results/write_asc2.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "results/thermal_asc2.hpp"
#include "base/atomic_file.hpp"
#include "base/file_copy.hpp"
#include "base/write_failure.hpp"
#include "model/ascending_cursor.hpp"
#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "model/element_predicates.hpp"
#include "model/element_traits.hpp"
#include "results/invariants.hpp"
#include "base/number_format.hpp"
#include "results/ordered_rows.hpp"
#include "results/section_point_results.hpp"

namespace quellarion {

namespace {

constexpr int kWidth = 15;
using Vec6 = std::array<double, 6>;

// Builds a header line from labels padded to the column width: "Ux" gets 13 spaces. A label of 15
// or more characters is kept whole, without a space after it.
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
// Both forms are built on the first call and then kept, so the returned reference stays valid. The
// labels must stay in the order in which strain_row lists its values.
const std::string& strain_header(bool element) {
    static const std::string n = header({"NodeId", "Exx", "Eyy", "Ezz", "Exy", "Exz", "Eyz",
                                         "EPrin1", "EPrin2", "EPrin3"});
    static const std::string e = header({"ElementId", "NodeId", "Exx", "Eyy", "Ezz", "Exy",
                                         "Exz", "Eyz", "EPrin1", "EPrin2", "EPrin3"});
    return element ? e : n;
}
// The labels after the ids must match the 13 values of stress_row one for one.
const std::string& stress_header(bool element) {
    static const std::string n =
        header({"NodeId", "Sxx", "Syy", "Szz", "Sxy", "Sxz", "Syz", "SvonMises", "SPrin1",
                "SPrin2", "SPrin3", "SInv3", "STresca", "SPress"});
    static const std::string e =
        header({"ElementId", "NodeId", "Sxx", "Syy", "Szz", "Sxy", "Sxz", "Syz", "SvonMises",
                "SPrin1", "SPrin2", "SPrin3", "SInv3", "STresca", "SPress"});
    return element ? e : n;
}
// The labels follow the order of the columns array in write_frame.
const std::string& contact_header() {
    static const std::string h = header({"NodeId", "COpen", "CPres", "CShear1", "CShear2",
                                         "CNormF", "CArea", "CSlip1", "CSlip2", "CStatus"});
    return h;
}

std::string frame_line(const FieldResult& fr) {
    std::string s = "Increment Number: " + std::to_string(fr.increment) + "               Step Time: ";
    append_scientific(s, fr.time, 8);
    return s + " \n";
}

// Principal values of a strain or stress, computed once per row: the row's
// principal columns, its EPrin1 and its Tresca value all come from them.
std::array<double, 3> principals(const Vec6& v, bool strain) { return principal_values(v, strain); }

// A strain row after its id fields: the components, EPrin1, EPrin2, EPrin3.
void strain_row(std::string& out, const std::int64_t* ids, int id_count, const Vec6& e,
                const std::array<double, 3>& p, double eprin1) {
    // Only the first principal column comes from the caller, which may have a stored value or the
    // beam rule's value for it; the other two are those of p.
    const double v[9] = {e[0], e[1], e[2], e[3], e[4], e[5], eprin1, p[1], p[2]};
    append_asc2_row(out, ids, id_count, v, 9, kWidth);
}

// A stress row after its id fields; Tresca is the spread of the principal values.
void stress_row(std::string& out, const std::int64_t* ids, int id_count, const Vec6& s, double mises) {
    // The von Mises value is passed in, not computed here, because a nodal row may have a stored
    // one.
    const auto p = principals(s, false);
    const double v[13] = {s[0], s[1], s[2], s[3], s[4], s[5], mises, p[0], p[1], p[2],
                          inv3_stress(s), p[0] - p[2], pressure(s)};
    append_asc2_row(out, ids, id_count, v, 13, kWidth);
}

// EPrin1 of an element row from the strain's principal values p; the
// Poisson's ratio does not enter it, so it is not looked up.
double element_eprin1(const Element& e, const Vec6& strain, const std::array<double, 3>& p,
                      bool beam_rule) {
    // B22 is not a type the reader stores: only B21 and B23 reach here.
    if (beam_rule && traits_of(e).is_one_of(ElementKind::B21, ElementKind::B23)) {
        // A uniaxial strain keeps its sign instead of reporting a zero principal value.
        const double tr = strain[0] + strain[1] + strain[2];
        // The product of the outer principal values is zero when one of them is, as in a uniaxial
        // strain. With a strain of -0.001 along one axis p is 0, 0, -0.001: the product 0 is
        // within the limit of 1e-18, and the trace -0.001 is returned where p[0] would give 0.
        // With lateral strains, say 0.001, -0.0003, -0.0003, the product is 3e-7 against about
        // 1.6e-19, so p[0] is used. The floor of 1e-300 keeps the limit above zero when the trace
        // vanishes.
        if (std::abs(p[0] * p[2]) <= std::max(tr * tr, 1e-300) * 1e-12) return tr;
    }
    return p[0];
}

// beam_rule only allows the special EPrin1 value; element_eprin1 still checks the element's type,
// so other elements may pass true.
void element_strain_row(std::string& out, std::int32_t eid, std::int32_t nid, const Element& e,
                        const Vec6& strain, bool beam_rule) {
    const std::int64_t ids[2] = {eid, nid};
    const auto p = principals(strain, true);
    strain_row(out, ids, 2, strain, p, element_eprin1(e, strain, p, beam_rule));
}

void element_stress_row(std::string& out, std::int32_t eid, std::int32_t nid, const Vec6& stress) {
    const std::int64_t ids[2] = {eid, nid};
    stress_row(out, ids, 2, stress, von_mises(stress));
}

// Looks a key up once and returns a pointer into the map, or null if it is absent, so callers need
// no second lookup. The pointer is valid while the map keeps the entry.
template <class Map>
const typename Map::mapped_type* find_entry(const Map& m, const typename Map::key_type& k) {
    const auto it = m.find(k);
    return it == m.end() ? nullptr : &it->second;
}

// The entries of ascending elements in a map keyed by (element id, node id):
// one tree descent per block of elements, then each element's entries in turn
// instead of a descent per element.
template <class Value>
class ElementRuns {
public:
    using Map = std::map<ElementNodeKey, Value>;
    // Pairing the first element with the smallest possible node id puts the start at that
    // element's first entry, or at the next element's if it has none.
    ElementRuns(const Map& m, std::int32_t first_eid)
        : it_(m.lower_bound({first_eid, std::numeric_limits<std::int32_t>::min()})), first_(it_), end_(m.end()) {}
    // Moves to the entries of eid; calls come in ascending element id.
    void seek(std::int32_t eid) {
        while (it_ != end_ && it_->first.first < eid) ++it_;
        // The element's entries are now those from first_ up to it_. For an element without
        // entries the range is empty and find returns null. it_ never moves back, so a lower id
        // after a higher one would find nothing.
        first_ = it_;
        while (it_ != end_ && it_->first.first == eid) ++it_;
    }
    // The element's value at node nid, or null.
    const Value* find(std::int32_t nid) const {
        // Stops at it_, not at the end of the map, so a neighbouring element's value at a shared
        // node is never returned. A plain scan is enough for the few nodes of one element.
        for (auto it = first_; it != it_; ++it) {
            if (it->first.second == nid) return &it->second;
        }
        return nullptr;
    }

private:
    // it_ has to be declared before first_, because members are initialised in this order and
    // first_ is copied from it_.
    typename Map::const_iterator it_, first_, end_;
};

// The model's nodes and elements in ascending id, gathered once per file so
// that the rows can be formatted block by block.
struct ModelOrder {
    // Both maps iterate in ascending key order, and the rows, the cursors and ElementRuns rely on
    // it. The element pointers refer to the model's own entries, so the model must outlive this
    // object and stay unchanged.
    explicit ModelOrder(const Model& model) {
        nodes.reserve(model.nodes.size());
        for (const auto& entry : model.nodes) nodes.push_back(entry.first);
        elements.reserve(model.elements.size());
        std::size_t element_nodes = 0;
        for (const auto& entry : model.elements) {
            elements.push_back(&entry);
            element_nodes += entry.second.nodes.size();
        }
        // Rounds the mean up and avoids a division by zero for a model without elements: elements
        // with 4, 4 and 3 nodes give (11 + 2) / 3 = 4.
        nodes_per_element = elements.empty() ? 0 : (element_nodes + elements.size() - 1) / elements.size();
    }
    // The text of a row of fixed-width fields (the usual case), so that the
    // block buffers are sized before they are filled.
    static constexpr std::size_t row_bytes(std::size_t fields) { return fields * kWidth + 1; }
    // The 2 stands for the element and node ids. With 8 nodes per element and 9 values this is 8 *
    // (11 * 15 + 1) = 1328 bytes per element.
    std::size_t element_row_bytes(std::size_t values) const { return nodes_per_element * row_bytes(2 + values); }

    std::vector<std::int32_t> nodes;
    std::vector<const std::pair<const std::int32_t, Element>*> elements;
    std::size_t nodes_per_element = 0;  // rounded up
};

// Appends one frame's blocks in their fixed order. Titles and headers go to w.text(), while rows
// are appended to the string each callback receives. The callbacks only read the model, the order
// and the frame. The number given to row_bytes counts the id column as well and has to follow any
// change of a block's columns.
void write_frame(OrderedRowWriter& w, const Model& model, const ModelOrder& order,
                 const FieldResult& fr) {
    const std::string fl = frame_line(fr);
    static const Vec6 zero6{};
    const auto& nodes = order.nodes;
    const auto& elements = order.elements;

    w.text() += "Output results at nodes:\n";
    w.text() += fl;
    w.text() += displacement_header();
    w.blocks(nodes.size(), [&](std::string& out, std::size_t first, std::size_t end) {
        // Each block starts its own cursor at its first node, as it cannot go on from where
        // another block stopped. Reading nodes[first] requires a block to hold at least one node.
        AscendingCursor<std::array<double, 3>> displacements(fr.nodal_u, nodes[first]);
        for (std::size_t i = first; i < end; ++i) {
            const std::int32_t nid = nodes[i];
            const auto* u = displacements.find(nid);
            const std::array<double, 3> v = u ? *u : std::array<double, 3>{};
            const std::int64_t id[1] = {nid};
            append_asc2_row(out, id, 1, v.data(), 3, kWidth);
        }
    }, ModelOrder::row_bytes(4));
    w.text() += '\n';

    w.text() += strain_header(false);
    w.blocks(nodes.size(), [&](std::string& out, std::size_t first, std::size_t end) {
        AscendingCursor<Vec6> strains(fr.nodal_e, nodes[first]);
        AscendingCursor<double> eprin1(fr.nodal_eprin1, nodes[first]);
        for (std::size_t i = first; i < end; ++i) {
            const std::int32_t nid = nodes[i];
            const auto* e = strains.find(nid);
            // A node without strain gets a row of zeros, so each nodal block lists the same nodes.
            const Vec6& v = e ? *e : zero6;
            const auto* p1 = eprin1.find(nid);
            const std::int64_t id[1] = {nid};
            const auto p = principals(v, true);
            // A stored EPrin1 takes precedence over the one computed from the row's components, so
            // the column need not agree with them.
            strain_row(out, id, 1, v, p, p1 ? *p1 : p[0]);
        }
    }, ModelOrder::row_bytes(10));
    w.text() += '\n';

    w.text() += stress_header(false);
    w.blocks(nodes.size(), [&](std::string& out, std::size_t first, std::size_t end) {
        AscendingCursor<Vec6> stresses(fr.nodal_s, nodes[first]);
        AscendingCursor<double> mises(fr.nodal_mises, nodes[first]);
        for (std::size_t i = first; i < end; ++i) {
            const std::int32_t nid = nodes[i];
            const auto* s = stresses.find(nid);
            const Vec6& v = s ? *s : zero6;
            const auto* m = mises.find(nid);
            const std::int64_t id[1] = {nid};
            // In the same way a stored von Mises value is preferred, and the row's own tensor is
            // used only when there is none.
            stress_row(out, id, 1, v, m ? *m : von_mises(v));
        }
    }, ModelOrder::row_bytes(14));
    w.text() += '\n';

    // A model with contact pairs gets this block even in a frame without contact results, then
    // filled with zeros, so its frames all have the same blocks.
    if (!fr.contact_cpres.empty() || !model.contact_pairs.empty()) {
        // Entry c fills value column c, so the order here and in contact_header must change
        // together.
        const std::map<std::int32_t, double>* columns[] = {
            &fr.contact_copen,   &fr.contact_cpres,  &fr.contact_cshear1,
            &fr.contact_cshear2, &fr.contact_cnormf, &fr.contact_carea,
            &fr.contact_cslip1,  &fr.contact_cslip2, &fr.contact_cstatus};
        w.text() += contact_header();
        w.blocks(nodes.size(), [&](std::string& out, std::size_t first, std::size_t end) {
            std::vector<AscendingCursor<double>> cursors;
            cursors.reserve(9);
            for (const auto* column : columns) cursors.emplace_back(*column, nodes[first]);
            for (std::size_t i = first; i < end; ++i) {
                const std::int32_t nid = nodes[i];
                double v[9];
                for (int c = 0; c < 9; ++c) {
                    const auto* x = cursors[static_cast<std::size_t>(c)].find(nid);
                    v[c] = x ? *x : 0.0;
                }
                const std::int64_t id[1] = {nid};
                append_asc2_row(out, id, 1, v, 9, kWidth);
            }
        }, ModelOrder::row_bytes(10));
        w.text() += '\n';
    }

    // Goes through the two shell section points. Titles and headers are written even when no row
    // follows, so the block layout does not depend on the results.
    for (const auto& [name, number] : {std::pair<const char*, int>{"SNEG", 1}, {"SPOS", 5}}) {
        w.text() += "Output results at nodes of element, section point ";
        w.text() += name;
        w.text() += " (number " + std::to_string(number) + "):\n";
        w.text() += fl;
        w.text() += strain_header(true);
        // Without section-point results no element has a row: the pass is skipped.
        const bool any_strain = !fr.section_tensors_4.empty() || !fr.section_tensors_5.empty();
        // number is copied by name because it is a structured binding, which a lambda cannot
        // capture by reference before C++20.
        w.rows(any_strain ? elements.size() : 0, [&, number = number](std::string& out, std::size_t i) {
            const auto& [eid, e] = *elements[i];
            if (!is_shell(e.type)) return;
            // The layer is looked up per element, as the same point number may lie on different
            // layers in different shells. Layer 4 selects section_tensors_4 here and
            // section_tensors_1 for the stresses below; otherwise they come from section_tensors_5
            // and section_tensors_3. Both tests must stay alike, or a point's strain and stress
            // would come from different layers.
            const bool top = shell_section_physical_layer(model, e, number) == 4;
            const auto& strains = top ? fr.section_tensors_4 : fr.section_tensors_5;
            for (std::int32_t nid : e.nodes) {
                // A node without an entry gets no row, unlike in the nodal blocks.
                if (const Vec6* v = find_entry(strains, {eid, nid})) element_strain_row(out, eid, nid, e, *v, false);
            }
        });
        w.text() += '\n';
        w.text() += stress_header(true);
        const bool any_stress = !fr.section_tensors_1.empty() || !fr.section_tensors_3.empty();
        w.rows(any_stress ? elements.size() : 0, [&, number = number](std::string& out, std::size_t i) {
            const auto& [eid, e] = *elements[i];
            if (!is_shell(e.type)) return;
            const bool top = shell_section_physical_layer(model, e, number) == 4;
            const auto& stresses = top ? fr.section_tensors_1 : fr.section_tensors_3;
            for (std::int32_t nid : e.nodes) {
                if (const Vec6* v = find_entry(stresses, {eid, nid})) element_stress_row(out, eid, nid, *v);
            }
        });
        w.text() += '\n';
    }

    if (!fr.beam_sections.empty()) {
        // Gathers the distinct point numbers in ascending order: entries for points 3, 1, 3 give
        // one pair of blocks for 1 and then one for 3.
        std::set<std::int32_t> points;
        for (const auto& [key, r] : fr.beam_sections) points.insert(std::get<0>(key));
        for (std::int32_t k : points) {
            w.text() += "Output results at nodes of element, beam section point " +
                        std::to_string(k) + ":\n";
            w.text() += fl;
            w.text() += strain_header(true);
            // Goes through the elements, not the results, to keep the rows in element order and in
            // each element's node order. An element without a result at this point adds nothing.
            w.rows(elements.size(), [&](std::string& out, std::size_t i) {
                const auto& [eid, e] = *elements[i];
                for (std::int32_t nid : e.nodes) {
                    // The key is point, node, element, so the node comes before the element here,
                    // the reverse of the other element maps. The ids are all integers, so swapping
                    // them would compile and find the wrong entries.
                    if (const auto* r = find_entry(fr.beam_sections, {k, nid, eid}))
                        element_strain_row(out, eid, nid, e, r->strain, true);
                }
            });
            w.text() += '\n';
            w.text() += stress_header(true);
            w.rows(elements.size(), [&](std::string& out, std::size_t i) {
                const auto& [eid, e] = *elements[i];
                for (std::int32_t nid : e.nodes) {
                    if (const auto* r = find_entry(fr.beam_sections, {k, nid, eid}))
                        element_stress_row(out, eid, nid, r->stress);
                }
            });
            w.text() += '\n';
        }
    }

    // Shells with section-point results are reported there, not here.
    auto element_listed = [&](std::int32_t eid, const Element& e) {
        // Other elements are always listed, and so is each shell when section_tensors_1 is empty.
        if (!is_shell(e.type) || fr.section_tensors_1.empty()) return true;
        for (std::int32_t nid : e.nodes) {
            // One node with an entry is enough to leave the whole shell out. This one map decides
            // for the strain and the stress block alike, so both list the same elements.
            if (fr.section_tensors_1.count({eid, nid})) return false;
        }
        return true;
    };
    // Gives the id to print for a node: its link target if it has one, otherwise its own. Only one
    // link is followed.
    auto reported_node = [&](std::int32_t nid) {
        const auto it = model.node_links.find(nid);
        return it == model.node_links.end() ? nid : it->second;
    };
    w.text() += "Output results at nodes of element:\n";
    w.text() += fl;
    w.text() += strain_header(true);
    w.blocks(elements.size(), [&](std::string& out, std::size_t first, std::size_t end) {
        // One run reader per block, placed at the block's first element; the loop then calls seek
        // in the ascending order it needs.
        ElementRuns<Vec6> entries(fr.elnodal_e, elements[first]->first);
        for (std::size_t i = first; i < end; ++i) {
            const auto& [eid, e] = *elements[i];
            entries.seek(eid);
            if (!element_listed(eid, e)) continue;
            for (std::int32_t nid : e.nodes) {
                // The value is looked up under the element's own node id and only the printed id
                // is replaced. Swapped earlier, the id would no longer match the key in the map.
                if (const Vec6* v = entries.find(nid)) element_strain_row(out, eid, reported_node(nid), e, *v, true);
            }
        }
    }, order.element_row_bytes(9));
    w.text() += '\n';
    w.text() += stress_header(true);
    w.blocks(elements.size(), [&](std::string& out, std::size_t first, std::size_t end) {
        ElementRuns<Vec6> entries(fr.elnodal_s, elements[first]->first);
        for (std::size_t i = first; i < end; ++i) {
            const auto& [eid, e] = *elements[i];
            entries.seek(eid);
            if (!element_listed(eid, e)) continue;
            for (std::int32_t nid : e.nodes) {
                if (const Vec6* v = entries.find(nid)) element_stress_row(out, eid, reported_node(nid), *v);
            }
        }
    }, order.element_row_bytes(13));
    w.text() += '\n';
}

// Does the work of write_asc2 and write_asc2_frame. The pointers must not be null and the frames
// must outlive the call.
void write_asc2_refs(const std::string& path, const Model& model,
                     const std::vector<const FieldResult*>& frames) {
    std::ofstream out = open_checked_output(path);
    {
        // Frames are large and each is flushed to disk when finished.
        const EarlyWriteback writeback(path);
        const ModelOrder order(model);
        // Declared after order and writeback and so destroyed before them, which matters because
        // the writer's callback refers to writeback. The scope also ends the writer before the
        // stream is finished.
        OrderedRowWriter w(out);
        w.after_waves([&writeback] { writeback.start(); });
        for (const FieldResult* fr : frames) write_frame(w, model, order, *fr);
    }
    finish_checked_output(out, path);
}

}  // namespace

// Passes pointers to the frames, so none of these large records is copied.
void write_asc2(const std::string& path, const Model& model, const std::vector<FieldResult>& frames) {
    std::vector<const FieldResult*> refs;
    refs.reserve(frames.size());
    for (const FieldResult& fr : frames) refs.push_back(&fr);
    write_asc2_refs(path, model, refs);
}

// Builds the result under a temporary name and puts it at path in a last step, so a failure before
// that leaves an existing file at path as it was. The parts are joined in list order, and an empty
// list gives an empty file. plain_copy rules out the link and is handed on to the copy routine.
void write_asc2_joined(const std::string& path, const std::vector<std::string>& frame_files,
                       bool plain_copy) {
    // Refused because the last step puts another file in the place of path instead of writing into
    // what is there.
    if (is_special_file(path)) throw std::runtime_error("无法写入: " + path);
    const std::string temp = prepare_temporary_for(path);
    if (frame_files.size() == 1 && !plain_copy) {
        // A published frame file is complete, on disk and never written again,
        // so one frame is the whole file: it takes a second name instead of a copy.
        if (::unlink(temp.c_str()) == 0 || errno == ENOENT) {
            // link() fails if the name exists, hence the unlink before it, for which a missing
            // file is no error. If linking fails, for example across file systems, the code goes
            // on to the copy below. After a link, both names share one file, so a later write in
            // place through either would show in both.
            if (::link(frame_files.front().c_str(), temp.c_str()) == 0) {
                atomic_replace_file(temp, path);
                return;
            }
        }
    }
    // O_NOFOLLOW makes the open fail on a symbolic link at the temporary name instead of writing
    // to its target, and O_NONBLOCK keeps it from waiting for a reader if a FIFO is there.
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (out < 0) throw std::runtime_error("无法写入: " + path);
    // Closes and removes the unfinished file, then throws. It never returns, so the code after a
    // call to it counts on success.
    const auto fail = [&](const std::string& message) {
        ::close(out);
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    };
    for (const std::string& part : frame_files) {
        const int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail("无法读取: " + part);
        const FileCopyFailure failure = copy_rest_of_file(in, out, plain_copy);
        // Saved before the close, which may overwrite errno, so that the message gives the reason
        // of the copy failure.
        const int err = errno;
        ::close(in);
        // A read failure names the part, a write failure the target, as the temporary name would
        // mean nothing to the user.
        if (failure == FileCopyFailure::read) fail("无法读取: " + part);
        if (failure == FileCopyFailure::write) fail("写入失败: " + path + write_failure_reason(err));
    }
    // A file system may report a delayed write error only at close, so the result is not put in
    // place before this succeeds. fail is not used here because it would close the descriptor a
    // second time.
    if (::close(out) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("关闭输出失败: " + path + write_failure_reason(err));
    }
    atomic_replace_file(temp, path);
}

// Gives the text that write_asc2_frame would put in a file, from the same write_frame, but held in
// memory.
std::string asc2_frame_text(const Model& model, const FieldResult& frame) {
    std::ostringstream out;
    {
        // The scope ends the writer before the stream's text is taken, so that nothing it still
        // holds is left out.
        const ModelOrder order(model);
        OrderedRowWriter w(out);
        write_frame(w, model, order, frame);
    }
    // Taking str() from an rvalue lets C++20 move the buffer out, which saves a second copy of a
    // large frame.
    return std::move(out).str();
}

// One frame as a complete file, fit to be a part for write_asc2_joined.
void write_asc2_frame(const std::string& path, const Model& model, const FieldResult& frame) {
    write_asc2_refs(path, model, {&frame});
}

// The heat-run counterpart, passed as a list of one to the thermal writer.
void write_thermal_asc2_frame(const std::string& path, const Model& model,
                              const ThermalFieldResult& result) {
    write_thermal_asc2_refs(path, model, {&result});
}

}  // namespace quellarion
