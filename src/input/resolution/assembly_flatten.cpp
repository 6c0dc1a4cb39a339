/*
 * Copies the mesh of each instance's part into the model, placed by the instance's movement and
 * given new ids when parts share any. Sets, section data and surfaces are published under
 * "instance.name", and mostly under the bare name too. Nodes and elements written at assembly
 * level are set aside first and put back last, so they are the ones to move when ids clash, and
 * references to them are then rewritten. Finally the sets that name an instance are translated
 * through the per-instance id maps, which are handed to the caller.
 */
#include "input/resolution/assembly_flatten.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "input/deck/tokens.hpp"
#include "model/model.hpp"

namespace quellarion {
namespace {

using Vec3 = std::array<double, 3>;
using IdMap = std::map<std::int32_t, std::int32_t>;

// The instance's rotation applied to a vector (axis through the origin);
// false when the instance does not rotate.
bool rotate_vector(const InstanceDef& inst, const Vec3& v, Vec3& out) {
    if (!inst.rotate) return false;
    const Vec3 d{inst.axis_b[0] - inst.axis_a[0], inst.axis_b[1] - inst.axis_a[1],
                 inst.axis_b[2] - inst.axis_a[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Axis points that coincide give no direction to divide by. The result is then left unwritten,
    // so callers must look at the return value and keep their own vector.
    if (!(len > 1e-15)) return false;
    const double theta = 3.141592653589793 * inst.angle / 180.0;
    const Vec3 k{d[0] / len, d[1] / len, d[2] / len};
    const double c = std::cos(theta), s = std::sin(theta);
    const Vec3 kxv{k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    // This is Rodrigues' formula with the unit axis k. For the z axis, 90 degrees and v = (1, 0,
    // 0), the cross product is (0, 1, 0) and the dot product 0, so the result is (0, 1, 0) up to
    // rounding.
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1.0 - c);
    return true;
}

// Keeps the order of the ids and drops those the map does not know.
std::vector<std::int32_t> map_ids(const std::vector<std::int32_t>& ids, const IdMap& map) {
    std::vector<std::int32_t> out;
    out.reserve(ids.size());
    for (std::int32_t id : ids) {
        auto it = map.find(id);
        if (it != map.end()) out.push_back(it->second);
    }
    return out;
}

// Both names live in the same map here: the bare entry stays and its value is repeated under the
// qualified name. Nothing happens when the bare name has no entry.
template <class V>
void copy_qualified(std::map<std::string, V>& m, const std::string& bare,
                    const std::string& qualified) {
    auto it = m.find(bare);
    if (it != m.end()) {
        V value = it->second;
        m[qualified] = std::move(value);
    }
}

// Part section map entry -> model map under the qualified name, and under the
// bare name when the model has none yet.
void copy_part_entry(const std::map<std::string, std::string>& part_map,
                     std::map<std::string, std::string>& model_map, const std::string& bare,
                     const std::string& qualified) {
    auto it = part_map.find(bare);
    if (it == part_map.end()) return;
    model_map[qualified] = it->second;
    model_map.emplace(bare, it->second);
}

// An id outside the map is left alone. Each reference may be passed through only once, since a new
// id can itself be a key of the map.
void remap(std::int32_t& id, const IdMap& map) {
    auto it = map.find(id);
    if (it != map.end()) id = it->second;
}

void remap_raw_sets(RawSetMap& sets, const IdMap& map) {
    for (auto& [name, raw] : sets) {
        for (std::string& token : raw.members) {
            // Only whole integers are ids; a set name such as "2D_EDGE" is kept.
            std::int32_t id = 0;
            if (!parse_whole_int(token, id)) continue;
            auto it = map.find(id);
            if (it != map.end()) token = std::to_string(it->second);
        }
    }
}

// strtod-style leading number (a range error is not a number). True with id
// set when it is numeric and truncates to an int.
bool leading_number(const std::string& text, bool& numeric, std::int32_t& id) {
    // The two results differ for a number too large for an int, such as 1e20: it counts as numeric
    // but yields no id. The surface code relies on this to avoid prefixing such a field as if it
    // were a set name.
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    numeric = end != text.c_str() && errno != ERANGE;
    int out = 0;
    if (!numeric || !truncate_to_int(v, out)) return false;
    id = out;
    return true;
}

// Members of each block are wrapped in a throwaway set so that the ordinary expansion can read
// them, then translated with the map of their own instance. Numbers the instance lacks are
// skipped, and an id reached twice is kept once, at its first place. An unknown instance throws.
// The result replaces a model set of the same name.
void resolve_instance_sets(const InstSetMap& inst_sets, const InstanceIdMaps& id_maps,
                           IdSetMap& model_sets) {
    for (const auto& [set_name, blocks] : inst_sets) {
        std::vector<std::int32_t> ids;
        std::unordered_set<std::int32_t> seen;
        for (const InstSet& block : blocks) {
            RawSetMap tmp;
            tmp["__tmp"].members = block.members;
            std::unordered_set<std::string> visiting;
            const std::vector<std::int32_t> local = expand_set(tmp, "__tmp", visiting, nullptr);
            auto inst = id_maps.find(block.instance);
            if (inst == id_maps.end()) {
                throw std::runtime_error("集合引用未知 instance: " + block.instance);
            }
            for (std::int32_t id : local) {
                auto it = inst->second.find(id);
                if (it == inst->second.end()) continue;
                if (seen.insert(it->second).second) ids.push_back(it->second);
            }
        }
        model_sets[set_name] = std::move(ids);
    }
}

}  // namespace

// Translates first and rotates second, with the axis given in assembly coordinates. Moving the
// origin by (1, 0, 0) and then turning 90 degrees about z gives (0, 1, 0); the other order would
// leave it at (1, 0, 0).
std::array<double, 3> apply_instance_xform(const std::array<double, 3>& part_point,
                                           const InstanceDef& inst) {
    Vec3 p = part_point;
    if (inst.translate) {
        for (int i = 0; i < 3; ++i) p[i] += inst.translation[i];
    }
    // The rotation works about an axis through the origin, so the point is taken relative to the
    // first axis point and that point is added back afterwards.
    const Vec3 v{p[0] - inst.axis_a[0], p[1] - inst.axis_a[1], p[2] - inst.axis_a[2]};
    Vec3 r{};
    if (!rotate_vector(inst, v, r)) return p;
    return {inst.axis_a[0] + r[0], inst.axis_a[1] + r[1], inst.axis_a[2] + r[2]};
}

void flatten_assembly(Model& model, const std::map<std::string, PartMesh>& parts,
                      const std::vector<InstanceDef>& instances, const InstSetMap& inst_nsets,
                      const InstSetMap& inst_elsets, RawSetMap& raw_nsets, RawSetMap& raw_elsets,
                      InstanceIdMaps& instance_node_maps, InstanceIdMaps& instance_element_maps,
                      std::vector<PendingSurf>& pending_surfaces) {
    // Without instances the model, the raw sets and the maps stay as they were passed in.
    if (instances.empty()) return;

    // Instancing a part twice, or parts sharing ids, needs fresh ids for both maps.
    bool renumber = false;
    {
        std::set<std::int32_t> node_ids, element_ids;
        for (const InstanceDef& inst : instances) {
            auto part = parts.find(inst.part);
            // An unknown part is only passed over while looking for shared ids; the main loop
            // below throws for it.
            if (part == parts.end()) continue;
            for (const auto& [id, p] : part->second.nodes) {
                if (!node_ids.insert(id).second) renumber = true;
            }
            for (const auto& [id, e] : part->second.elements) {
                if (!element_ids.insert(id).second) renumber = true;
            }
        }
    }

    auto assembly_nodes = std::move(model.nodes);
    auto assembly_elements = std::move(model.elements);
    // A moved-from container has no guaranteed content, so both are emptied before the instances
    // fill them.
    model.nodes.clear();
    model.elements.clear();

    InstanceIdMaps node_maps, element_maps;
    std::int32_t node_counter = 0, element_counter = 0;
    for (const InstanceDef& inst : instances) {
        auto part_it = parts.find(inst.part);
        if (part_it == parts.end()) {
            throw std::runtime_error("未知 part: " + inst.part + " (instance " + inst.name + ")");
        }
        const PartMesh& part = part_it->second;
        const std::string prefix = inst.name + ".";

        IdMap node_map;
        for (const auto& [id, p] : part.nodes) {
            // The counters run on across instances: two copies of a four-node part get 1 to 4 and
            // 5 to 8. Without any clash the part's own ids are kept.
            const std::int32_t model_id = renumber ? ++node_counter : id;
            node_map[id] = model_id;
            model.nodes[model_id] = apply_instance_xform(p, inst);
        }
        IdMap element_map;
        for (const auto& [id, element] : part.elements) {
            Element copy = element;
            for (std::int32_t& n : copy.nodes) {
                // Element connectivity is rewritten from part ids to model ids, which is why all
                // nodes of the instance are entered before its elements.
                auto it = node_map.find(n);
                if (it == node_map.end()) throw std::runtime_error("instance 单元节点不在 part 中");
                n = it->second;
            }
            const std::int32_t model_id = renumber ? ++element_counter : id;
            element_map[id] = model_id;
            model.elements[model_id] = std::move(copy);
        }

        for (const auto& [set_name, raw] : part.raw_nsets) {
            std::unordered_set<std::string> visiting;
            std::vector<std::int32_t> ids =
                map_ids(expand_set(part.raw_nsets, set_name, visiting, nullptr), node_map);
            // emplace does not overwrite, so the bare name keeps the set of the first instance
            // that brings it, or one the model already had. It copies the ids, so it has to come
            // before the move into the qualified name.
            model.nsets.emplace(set_name, ids);
            model.nsets[prefix + set_name] = std::move(ids);
        }
        for (const auto& [set_name, raw] : part.raw_elsets) {
            const std::string& bare = set_name;
            const std::string qualified = prefix + set_name;
            std::unordered_set<std::string> visiting;
            std::vector<std::int32_t> ids =
                map_ids(expand_set(part.raw_elsets, set_name, visiting, nullptr), element_map);
            model.elsets.emplace(bare, ids);
            model.elsets[qualified] = std::move(ids);

            copy_part_entry(part.section_materials, model.section_materials, bare, qualified);
            copy_qualified(model.section_thicknesses, bare, qualified);
            if (model.composite_sets.count(bare)) model.composite_sets.insert(qualified);

            // Layers are looked up under "part::set", which keeps equal set names of different
            // parts apart until each instance gets its own qualified entry.
            const std::string part_key = inst.part + "::" + set_name;
            auto layers = model.shell_layers.find(part_key);
            if (layers != model.shell_layers.end()) {
                const auto layer_list = layers->second;
                std::vector<std::string> layer_materials;
                auto lm = model.shell_layer_materials.find(part_key);
                if (lm != model.shell_layer_materials.end()) layer_materials = lm->second;
                double thickness = 0.0;
                // The total of the layers, for example 0.2 + 0.3 + 0.2 = 0.7, replaces the
                // thickness that may have been copied from the bare name above.
                for (const auto& layer : layer_list) thickness += layer.first;
                model.shell_layers[qualified] = layer_list;
                model.shell_layer_materials[qualified] = layer_materials;
                model.section_thicknesses[qualified] = thickness;
                model.composite_sets.insert(qualified);
                auto part_material = part.section_materials.find(bare);
                auto model_material = model.section_materials.find(bare);
                // The bare name gets these layers only if it has none and its material equals this
                // part's. The material was entered above by the first part to use the name, so the
                // comparison keeps one part's layers from being paired with a different material
                // of another part.
                if (!model.shell_layers.count(bare) && part_material != part.section_materials.end() &&
                    model_material != model.section_materials.end() &&
                    model_material->second == part_material->second) {
                    model.shell_layers[bare] = layer_list;
                    model.shell_layer_materials[bare] = layer_materials;
                    model.composite_sets.insert(bare);
                }
            }

            copy_qualified(model.section_areas, bare, qualified);
            copy_qualified(model.beam_i11, bare, qualified);
            copy_qualified(model.beam_i22, bare, qualified);
            copy_qualified(model.beam_torsion_constant, bare, qualified);
            copy_qualified(model.beam_shapes, bare, qualified);
            copy_qualified(model.beam_profiles, bare, qualified);
            auto n1 = model.beam_n1.find(bare);
            if (n1 != model.beam_n1.end()) {
                Vec3 direction = n1->second;
                Vec3 rotated{};
                // A direction is turned with the instance but not translated. Only the qualified
                // entry gets the turned vector; the bare one keeps the direction as written.
                if (rotate_vector(inst, direction, rotated)) direction = rotated;
                model.beam_n1[qualified] = direction;
            }
            copy_part_entry(part.section_orientations, model.section_orientations, bare,
                            qualified);
            copy_part_entry(part.section_controls, model.section_controls, bare, qualified);
        }

        for (const auto& [part_id, model_id] : node_map) {
            // Each node also becomes a set of one, so a reference such as "A-1.12" can be looked
            // up like any set name and gives the model id.
            model.nsets[prefix + std::to_string(part_id)] = {model_id};
        }

        for (const PendingSurf& surface : part.surfaces) {
            PendingSurf copy;
            copy.name = prefix + surface.name;
            copy.type = surface.type;
            copy.source = surface.source;
            copy.line = surface.line;
            // Rows of a NODE surface hold node numbers; for every other type the numbers are
            // looked up as elements.
            const IdMap& ids = surface.type == "NODE" ? node_map : element_map;
            for (const SurfaceRow& row : surface.rows) {
                const std::string& first = row.first;
                std::string field = first;
                std::int32_t id = 0;
                bool numeric = false;
                // Known numbers become model ids. In instance A-1 the name "EDGE" becomes
                // "A-1.EDGE", while a name that already has a dot is taken as qualified and kept.
                // Numbers the part lacks also stay as written.
                if (leading_number(first, numeric, id)) {
                    auto it = ids.find(id);
                    if (it != ids.end()) field = std::to_string(it->second);
                } else if (!numeric && first.find('.') == std::string::npos) {
                    field = prefix + first;
                }
                copy.rows.push_back({std::move(field), row.second, row.source, row.line});
            }
            // The bare-named copy is made after the rows were translated, so it too refers to this
            // instance. Several instances of a part therefore add several surfaces with the same
            // bare name.
            PendingSurf bare_copy = copy;
            bare_copy.name = surface.name;
            pending_surfaces.push_back(std::move(copy));
            pending_surfaces.push_back(std::move(bare_copy));
        }

        node_maps[inst.name] = std::move(node_map);
        element_maps[inst.name] = std::move(element_map);
    }

    // Assembly-level nodes and elements return; clashing ids move above the top.
    IdMap node_renumber, element_renumber;
    {
        std::int32_t next = model.nodes.empty() ? 1 : model.nodes.rbegin()->first + 1;
        for (auto& [id, p] : assembly_nodes) {
            std::int32_t target = id;
            if (model.nodes.count(id)) {
                // With 10 as the highest instance id, assembly nodes 5 and 11 become 11 and 12 if
                // 5 is taken: the first move occupies 11, so the second must move as well. Looking
                // up 5 twice would thus end at 12 instead of 11.
                target = next++;
                node_renumber[id] = target;
            }
            model.nodes[target] = p;
        }
    }
    {
        std::int32_t next = model.elements.empty() ? 1 : model.elements.rbegin()->first + 1;
        for (auto& [id, element] : assembly_elements) {
            // Only assembly elements are translated here, because instance elements already hold
            // model ids. The node map must be complete by now, so the node block comes first.
            for (std::int32_t& n : element.nodes) remap(n, node_renumber);
            std::int32_t target = id;
            if (model.elements.count(id)) {
                target = next++;
                element_renumber[id] = target;
            }
            model.elements[target] = std::move(element);
        }
    }
    if (!element_renumber.empty()) {
        remap_raw_sets(raw_elsets, element_renumber);
        for (PretensionDef& p : model.pretensions) remap(p.element, element_renumber);
    }
    if (!node_renumber.empty()) {
        // Only references written with assembly numbers are rewritten. The sets taken from parts
        // were already expanded to model ids, and passing them through this map could point them
        // at assembly nodes.
        remap_raw_sets(raw_nsets, node_renumber);
        for (EquationDef& eq : model.equations) {
            for (EquationTerm& term : eq.terms) remap(term.node, node_renumber);
        }
        for (CouplingDef& c : model.couplings) {
            remap(c.ref_node, node_renumber);
            for (std::int32_t& n : c.nodes) remap(n, node_renumber);
        }
        for (RigidBodyDef& r : model.rigid_bodies) remap(r.ref_node, node_renumber);
        for (PretensionDef& p : model.pretensions) remap(p.node, node_renumber);
    }

    // These sets use the instance maps alone, so the renumbering of assembly ids does not touch
    // them. They must be resolved before the maps are moved out below.
    resolve_instance_sets(inst_nsets, node_maps, model.nsets);
    resolve_instance_sets(inst_elsets, element_maps, model.elsets);

    instance_node_maps = std::move(node_maps);
    instance_element_maps = std::move(element_maps);
}

}  // namespace quellarion
