#pragma once
// ASC2 result files: the readable result text of a static run, frame after
// frame. The final all-frame file and each live frame file are the same text.
#include <string>
#include <vector>

namespace quellarion {

struct Model;
struct FieldResult;
struct ThermalFieldResult;

// Writes every frame in list order into one file (an empty list gives an empty
// file). Throws std::runtime_error "无法写入: ", "写入失败: " or "关闭输出失败: " + path.
void write_asc2(const std::string& path, const Model& model, const std::vector<FieldResult>& frames);

// The all-frame file from published frame files this writer made earlier, one per
// frame in order: their bytes are joined, nothing is formatted again. A single
// frame file is hard-linked to the temporary name where the volume allows; more
// are copied in the kernel where it can. plain_copy forces a copy through a
// buffer, the path taken where neither is possible. Throws as above, and
// std::runtime_error "无法读取: " + frame path when a frame file cannot be read;
// path is then untouched and the temporary removed.
void write_asc2_joined(const std::string& path, const std::vector<std::string>& frame_files,
                       bool plain_copy = false);

// Writes one static-run frame as a complete ASC2 file at path, with the same failures.
void write_asc2_frame(const std::string& path, const Model& model, const FieldResult& frame);

// The text write_asc2_frame writes, for a frame small enough to be held whole.
std::string asc2_frame_text(const Model& model, const FieldResult& frame);

// Writes one heat-run frame as a complete ASC2 file at path, with the same failures.
void write_thermal_asc2_frame(const std::string& path, const Model& model,
                              const ThermalFieldResult& result);

}  // namespace quellarion
