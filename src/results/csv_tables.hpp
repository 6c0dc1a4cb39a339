#pragma once
// Comma-separated result tables of a static run: a header line, then one line
// per node or element node; values with 12 digits after the point. Each writer
// truncates its file and throws std::runtime_error "无法写入: ", "写入失败: " or
// "关闭输出失败: " + path.
#include <ostream>
#include <string>

namespace quellarion {

struct Model;
struct FieldResult;

// "node,ux,uy,uz" for every model node; a node missing from the frame's
// displacements is an error (std::out_of_range), never a zero row.
void write_u_csv(const std::string& path, const Model& model, const FieldResult& frame);
// The text write_u_csv writes, to out.
void put_u_csv(std::ostream& out, const Model& model, const FieldResult& frame);
// "node,T" from the model's current nodal temperatures (0 where none).
void write_t_csv(const std::string& path, const Model& model);
// "elem,node,peeq" for every element-nodal PEEQ entry of the frame.
void write_peeq_csv(const std::string& path, const FieldResult& frame);
// Nodal contact values of every model node (0 where a map has no entry).
void write_contact_csv(const std::string& path, const Model& model, const FieldResult& frame);

}  // namespace quellarion
