// Parts, instances and the assembly: *PART, *END PART, *ASSEMBLY, *INSTANCE,
// *END INSTANCE, *END ASSEMBLY.
#include <string>
#include <vector>

#include "input/resolution/assembly_flatten.hpp"
#include "input/resolution/model_resolution.hpp"
#include "input/deck/keyword_handlers.hpp"
#include "input/deck/keyword_scope.hpp"
#include "input/deck/parser_support.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

void handle_part(ParseState& state) {
    // A part opened inside another would take the rest of the first one's mesh.
    if (state.part_open)
        reject_invalid_input(state, "*PART", "",
                             "输入文件第 " + current_line_text(state) + " 行的 *PART 位于尚未结束的 *PART " +
                                 state.current_part + " 之内，缺少 *END PART");
    state.current_part = param_upper(state, "NAME", "PART");
    state.parts[state.current_part];  // a second block of one name extends the part
    state.part_open = true;
    state.part_system = NodalCoordinateSystem{};
}

void handle_end_part(ParseState& state) {
    state.part_open = false;
    state.current_part.clear();
}

void handle_assembly(ParseState& state) { state.in_assembly = true; }

void handle_instance(ParseState& state) {
    InstanceDef inst;
    inst.name = param_upper(state, "NAME", "INSTANCE");
    inst.part = param_upper(state, "PART", "");
    inst.axis_b = {0.0, 0.0, 1.0};
    const DataBlock block = collect_data_lines(state, state.line_index + 1);
    if (!block.lines.empty()) {
        const std::vector<std::string> f = split_tokens(block.lines[0]);
        if (f.size() >= 3) {
            inst.translate = true;
            for (std::size_t k = 0; k < 3; ++k) read_float(state, f[k], inst.translation[k]);
        }
    }
    if (block.lines.size() >= 2) {
        const std::vector<std::string> f = split_tokens(block.lines[1]);
        if (f.size() >= 7) {
            inst.rotate = true;
            for (std::size_t k = 0; k < 3; ++k) {
                read_float(state, f[k], inst.axis_a[k]);
                read_float(state, f[k + 3], inst.axis_b[k]);
            }
            read_float(state, f[6], inst.angle);
        }
    }
    state.instances.push_back(std::move(inst));
    state.line_index = block.next;
}

void handle_end_instance(ParseState&) {}

void handle_end_assembly(ParseState& state) {
    flatten_parts_and_instances(state);
    // Element lines whose id was not a number used to leave an element 0.
    state.model.elements.erase(0);
    state.in_assembly = false;
}

}  // namespace

void register_assembly_keywords(KeywordHandlerTable& table) {
    table.add("*PART", handle_part);
    table.add("*END PART", handle_end_part);
    table.add("*ASSEMBLY", handle_assembly);
    table.add("*INSTANCE", handle_instance);
    table.add("*END INSTANCE", handle_end_instance);
    table.add("*END ASSEMBLY", handle_end_assembly);
}

}  // namespace quellarion
