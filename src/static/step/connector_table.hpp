#pragma once
// The run's connector result table (_connector.csv): rows of every linear
// and incremental increment, under a temporary name until the run completes.
#include <vector>

#include "static/step/step_setup.hpp"
#include "assembly/connector_equations.hpp"

namespace quellarion {

// Appends the rows of one increment at step time t, opening the table and
// writing its header first. Throws std::runtime_error "无法创建连接器结果 CSV"
// when it cannot be opened and "连接器结果 CSV 写入失败" when a write fails.
void write_connector_rows(RunState& run, const StepContext& ctx, double t,
                          const std::vector<ConnectorComponentResult>& rows);

}  // namespace quellarion
