#pragma once
// A frame leaves memory once the next one is made, keeping only what the final
// files cannot reread: it is checked when it is complete, its published ASC2
// file stands for it in the final file, and its displacement table waits on
// disk under its temporary name until the final files take their names
// together. A frame the final ASC2 file cannot reread (never published) stays
// whole. The maps of a frame that left are filled again by the next one.
#include <cstddef>
#include <string>
#include <vector>

#include "static/state/run_state.hpp"

namespace quellarion {

// Waits for the frame being published, completes the newest frame and
// checks every frame not checked yet. A failure of the publication stays for
// the publisher's next settle.
// mesh: StepContext::run_mesh, the run model's nodes and elements.
void settle_frames(RunState& run, const Model& mesh);

// Before a frame is recovered: settles the frames and retires the newest one,
// whose maps are returned for the new frame to fill (empty when it stays).
FieldResult make_room_for_frame(RunState& run, const Model& mesh);

// Appends frame to run.frames and retires the frame before it (unless
// make_room_for_frame did). When run.retired.newest holds what completes the
// frame (its publication or the next settle does), it is checked then, else
// at once.
const FieldResult& keep_frame(RunState& run, const Model& mesh, FieldResult frame, bool room_made = false);

// The checks the run's frames are added to, in frame order.
FrameChecks& frame_checks(RunState& run, const Model& mesh);

// The checks of all the run's frames, those added since keep_frame included.
SolutionValidationReport check_run_frames(RunState& run, double limit);

// The frame files the final ASC2 file joins, in frame order, once the
// publisher has settled: each retired frame's published file, and for each
// frame still whole a file written now. Empty when no frame was retired.
std::vector<std::string> retired_asc2_parts(RunState& run);

// Removes the frame files retired_asc2_parts wrote (the process may end
// without unwinding the run).
void remove_asc2_parts(RunState& run);

// On the publishing thread, once frame k (publication j) is listed: appends
// its file to the final ASC2 file's temporary while every frame so far was
// published once and in order, from the second frame on (a single frame's
// file becomes the final file by a second name). Nothing else of the run is
// touched until it is settled.
void join_published_frame(RunState& run, std::size_t k, std::size_t j);

// Writes the displacement table of frame k under its temporary name for the
// final tables (it takes its name then); false, and no file, when it cannot.
// On the publishing thread for a frame it publishes.
bool spool_frame_table(RunState& run, const Model& mesh, std::size_t k);

// A frame published some other way: the frames are joined at the end.
void break_frame_join(RunState& run);

// The temporary that holds the count frames joined (the final ASC2 file once
// flushed and moved), or "" when the frames are joined now; a temporary not
// taken is removed.
std::string joined_asc2(RunState& run, std::size_t count);

// The displacement table of frame k (0-based) of a run of several frames.
std::string step_u_csv_path(const RunState& run, std::size_t k);

// Writes that table: moves the spooled table of a retired frame into place,
// writes the others from their frame.
void write_step_u_csv(RunState& run, std::size_t k);

}  // namespace quellarion
