/*
 * Appends an increment's connector results to a table whose stream is kept in the run, so the
 * first call opens it and writes the header, and later calls just add rows.
 */
#include "static/step/connector_table.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/path_util.hpp"
#include "results/checked_output.hpp"
#include "static/state/run_log.hpp"

namespace quellarion {

void write_connector_rows(RunState& run, const StepContext& ctx, double t,
                          const std::vector<ConnectorComponentResult>& rows) {
    if (!run.connector_csv) {
        const std::string& path = run.paths.connector_csv;
        // Under its temporary name until the run has written its last row.
        try {
            run.connector_csv = std::make_unique<std::ofstream>(open_checked_output(path));
        } catch (const std::runtime_error&) {
            throw std::runtime_error("无法创建连接器结果 CSV");
        }
        *run.connector_csv << "step,step_time,total_time,element,component,CU,CEF,CVF,CTF\n";
    }
    std::ofstream& out = *run.connector_csv;
    // The step index counts from 0 and the table from 1.
    const std::string step = std::to_string(ctx.index + 1);
    const std::string st = format_sci12(t);
    const std::string tt = format_sci12(run.step_start_time + t);
    for (const ConnectorComponentResult& r : rows) {
        // The last column is the sum of the two before it: CEF 3 and CVF 0.5 give CTF 3.5.
        out << step << ',' << st << ',' << tt << ',' << r.element << ',' << r.component << ','
            << format_sci12(r.motion) << ',' << format_sci12(r.force) << ',' << format_sci12(r.damping_force) << ','
            << format_sci12(r.force + r.damping_force) << '\n';
    }
    // Flushing before the test brings write errors out of the buffer, so a full disk is reported
    // at this increment.
    out.flush();
    if (!out) throw std::runtime_error("连接器结果 CSV 写入失败");
}

}  // namespace quellarion
