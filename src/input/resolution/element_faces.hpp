#pragma once
// Face labels, face counts per element type, free (exterior) faces of element
// lists, and the records that hold a *SURFACE or an element line as text until
// the sets and instances it names are known.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quellarion {

struct Model;

// One data row of a *SURFACE, with the file and line that gave it: rows are
// resolved after the last line and a row at fault is named where it stands.
struct SurfaceRow {
    std::string first;   // element/node id or set name
    std::string second;  // face label or weight; may be empty
    std::string source{};
    std::int32_t line = 0;
};

struct PendingSurf {
    std::string name;
    std::string type;  // "NODE" selects node-based rows
    std::vector<SurfaceRow> rows;
    std::string source{};  // the *SURFACE line
    std::int32_t line = 0;
};

struct PendingEl {
    std::int32_t element_id = 0;
    std::string type;
    bool hybrid = false;
    std::vector<std::string> node_tokens;
    std::string source;
    std::int32_t line = 0;
};

// "S3"/"s3"/"P3X" -> 3, "4" -> 4; labels without a number ("SPOS", "") -> 1.
std::int32_t parse_face_id(const std::string& label);

// Faces of a continuum type (name upper-cased first); 0 for other types.
std::int32_t element_num_faces(const std::string& type);

// (element id, face) of the listed elements' faces that no other face of the
// model shares (same node set, mid-side nodes included); shells, rigid and
// membrane elements give their one face 1. List order, then face number.
std::vector<std::pair<std::int32_t, std::int32_t>> extract_free_faces_for_elements(
    const Model& model, const std::vector<std::int32_t>& element_ids);

}  // namespace quellarion
