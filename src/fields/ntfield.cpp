/*
 * Writes a mesh and its nodal temperatures as sectioned text, and reads back that text, CSV point
 * clouds and plain rows of id and temperature. Loaded text passes through split_lines, which
 * normalises line ends and the byte order mark before a parser sees it. read_ntfield and
 * read_temp_file test the first data line for a CSV header and otherwise use the sectioned parser;
 * read_temp_file then tries plain rows if that parser found no temperatures. The readers return a
 * TemperatureFieldFile and keep no state between calls. The element codes in kCodes and
 * ntfield_element_code must agree, or written elements would read back as other types.
 */
#include "fields/ntfield.hpp"

#include "base/number_format.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/atomic_file.hpp"
#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "results/checked_output.hpp"
#include "base/text.hpp"
#include "input/deck/tokens.hpp"

namespace quellarion {

namespace {

std::vector<std::string> split_ws(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream is(s);
    std::string t;
    while (is >> t) out.push_back(t);
    return out;
}

// rfind with position 0 can match only at the start, so the rest of the line is not searched. The
// comparison is case-sensitive, so callers pass text already lowercased and a lowercase prefix.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The casts to unsigned char matter where char is signed: byte 0xEF would then be negative and
// never equal 0xEF. Left in place, the mark would hide a leading '#' or section name on the first
// line.
void strip_bom(std::vector<std::string>& lines) {
    if (!lines.empty() && lines[0].size() >= 3 && static_cast<unsigned char>(lines[0][0]) == 0xEF &&
        static_cast<unsigned char>(lines[0][1]) == 0xBB && static_cast<unsigned char>(lines[0][2]) == 0xBF)
        lines[0].erase(0, 3);
}

std::vector<std::string> split_lines(std::istream& in) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave '\r' at the end of each line when getline splits at '\n'
        // without translation.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    strip_bom(lines);
    return lines;
}

// std::stod accepts "nan" and "inf" as valid text, so the parsed value has to be tested
// afterwards. Returning the value lets the check sit inside an assignment, and the id goes into
// the message.
double finite_value(double v, const char* what, long long id) {
    if (!std::isfinite(v))
        throw std::runtime_error(std::string("温度场含非有限") + what + ": id=" + std::to_string(id));
    return v;
}

struct CodeInfo {
    int code;
    const char* type;
    int nodes;
};
// Reading side of the codes that ntfield_element_code writes; a new code has to be added in both
// places. The node count tells parse_elem_tokens how many tokens to take as connectivity.
const CodeInfo kCodes[] = {{34, "C3D4", 4},   {36, "C3D6", 6},   {38, "C3D8", 8},
                           {310, "C3D10", 10}, {315, "C3D15", 15}, {320, "C3D20", 20}};

// Accepts a row with an element code or a bare row of id and nodes. Returns false for a row whose
// token count fits neither form, which the caller skips; a token that is not a number where an id
// is needed throws from std::stoi instead.
bool parse_elem_tokens(const std::vector<std::string>& tok, std::int32_t& id, Element& e) {
    if (tok.size() < 5) return false;
    id = std::stoi(tok[0]);
    const CodeInfo* info = nullptr;
    // A second token that is no integer, or is too large for one, means only that the row has no
    // code, so the exception is absorbed and the token count decides the type below.
    try {
        const int code = std::stoi(tok[1]);
        for (const CodeInfo& c : kCodes)
            if (c.code == code) info = &c;
    } catch (const std::exception&) {
        info = nullptr;
    }
    const std::size_t t = tok.size();
    if (info) {
        const std::size_t n = static_cast<std::size_t>(info->nodes);
        std::size_t first = 0;
        // The longer layout is tested first because it also satisfies the shorter test. For code
        // 34 with 4 nodes, "7 34 1 1 11 12 13 14" has 8 tokens, so nodes start at index 4; "7 34
        // 11 12 13 14" has 6, so they start at index 2.
        if (t >= n + 4) first = 4;
        else if (t >= n + 2) first = 2;
        else return false;
        set_element_type(e, info->type);
        e.nodes.clear();
        for (std::size_t i = 0; i < n; ++i) e.nodes.push_back(std::stoi(tok[first + i]));
        return true;
    }
    // Without a known code the row is an id followed by nodes alone, so the type follows from the
    // count: 9 tokens are 1 id and 8 nodes, hence C3D8.
    const char* type = nullptr;
    switch (t) {
        case 5: type = "C3D4"; break;
        case 7: type = "C3D6"; break;
        case 9: type = "C3D8"; break;
        case 11: type = "C3D10"; break;
        case 16: type = "C3D15"; break;
        case 21: type = "C3D20"; break;
        default: return false;
    }
    set_element_type(e, type);
    e.nodes.clear();
    for (std::size_t i = 1; i < t; ++i) e.nodes.push_back(std::stoi(tok[i]));
    return true;
}

// Returns the raw line and leaves its trimmed form in the second argument. On nullptr that
// argument may still hold a skipped comment line, so callers must test the pointer before reading
// it.
const std::string* first_data_line(const std::vector<std::string>& lines, std::string& trimmed) {
    for (const std::string& l : lines) {
        trimmed = trim_blanks(l);
        if (!trimmed.empty() && trimmed[0] != '#') return &l;
    }
    return nullptr;
}

}  // namespace

// The code stands for a shape, not for the exact type name: every type with shape tet4 is written
// as 34 and reads back as C3D4.
int ntfield_element_code(const std::string& t) {
    switch (element_traits(t).shape) {
        case ElementShape::tet4: return 34;
        case ElementShape::wedge6: return 36;
        case ElementShape::tet10: return 310;
        case ElementShape::wedge15: return 315;
        case ElementShape::hex20: return 320;
        default: return 38;
    }
}

// Sections come out in the order nodes, elements, temperatures, with ids ascending wherever the
// container is a std::map. Header wording matters, since parse_mesh_and_optional_temp recognises
// sections by these line prefixes.
void write_ntfield(const std::string& path, const Model& model,
                   const std::map<std::int32_t, double>& temperatures, const std::string& title) {
    // A device or pipe is never a field file: refused before a temporary appears beside it.
    if (is_special_file(path)) throw std::runtime_error("无法写入 ntfield: " + path);
    // Written under its temporary name; finish_checked_output moves it into place.
    std::ofstream out(prepare_temporary_for(path), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out) throw std::runtime_error("无法写入 ntfield: " + path);
    std::string buf;
    out << "# Parvoxa Finite Element Mesh\n";
    out << "_Title: " << title << "\n";
    out << "_Version: 2.0\n";
    // The count precedes the rows because the parser uses it to tell when the section is complete.
    out << "_Node: " << model.nodes.size() << " 3\n";
    for (const auto& [id, x] : model.nodes) {
        buf.clear();
        append_integer(buf, id);
        for (double c : x) {
            buf += ' ';
            append_general(buf, c, 12);
        }
        buf += '\n';
        out << buf;
    }
    out << "_Element: " << model.elements.size() << "\n";
    for (const auto& [id, e] : model.elements) {
        // The two constants after the code fill the columns that parse_elem_tokens skips when it
        // starts reading nodes at index 4.
        out << id << ' ' << ntfield_element_code(e.type) << " 1 1";
        for (std::int32_t n : e.nodes) out << ' ' << n;
        out << '\n';
    }
    // On reading, this header closes the element section, so nothing up to the temperature header
    // is taken as an element.
    out << "_Domain: 0\n\n";
    out << "Nodal temperatures:\n";
    out << "Increment Number: 1               Step Time: 1.00000000e+00 \n";
    // The parser skips this line and the increment line by their first word; changing either word
    // would send the text to std::stoi, which throws.
    out << "NodeId         T               \n";
    for (const auto& [id, t] : temperatures) {
        buf.clear();
        append_padded_integer(buf, id, 15);
        buf += ' ';
        append_scientific(buf, t, 12);
        buf += "    \n";
        out << buf;
    }
    out << '\n';
    finish_checked_output(out, path);
}

std::vector<std::string> load_text_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("无法打开: " + path);
    return split_lines(in);
}

// A single pass with one current section: a header line switches it, and any other line is read
// according to it. Lines outside a section are ignored, so a file without headers yields an empty
// result rather than an error. A repeated id overwrites the earlier entry.
TemperatureFieldFile parse_mesh_and_optional_temp(const std::vector<std::string>& lines) {
    TemperatureFieldFile r;
    enum class Section { none, nodes, elements, temps } section = Section::none;
    // -1 means no count was given. Such a section, like one declaring 0, stays open until the next
    // header.
    long long declared_nodes = -1, declared_elements = -1, nodes_read = 0, elements_read = 0;
    for (const std::string& raw : lines) {
        const std::string line = trim_blanks(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::string lo = ascii_lower(line);
        if (starts_with(lo, "_node:")) {
            const auto tok = split_ws(line);
            if (tok.size() >= 2) declared_nodes = std::stoi(tok[1]);
            section = Section::nodes;
            continue;
        }
        if (starts_with(lo, "_element:")) {
            const auto tok = split_ws(line);
            if (tok.size() >= 2) declared_elements = std::stoi(tok[1]);
            section = Section::elements;
            continue;
        }
        if (starts_with(lo, "_domain:") || starts_with(lo, "_title:") || starts_with(lo, "_version:")) {
            section = Section::none;
            continue;
        }
        if (starts_with(lo, "nodal temperature")) {
            section = Section::temps;
            continue;
        }
        // These lines stand inside the temperature section and have enough tokens to pass for
        // data, so they must be dropped before the switch.
        if (starts_with(lo, "nodeid") || starts_with(lo, "increment")) continue;
        const auto tok = split_ws(line);
        switch (section) {
            case Section::nodes: {
                if (tok.size() < 4) break;
                const std::int32_t id = std::stoi(tok[0]);
                std::array<double, 3> x{};
                for (int c = 0; c < 3; ++c) x[c] = finite_value(std::stod(tok[1 + c]), "坐标", id);
                r.node_coords[id] = x;
                ++nodes_read;
                // Counts accepted rows, not distinct ids; rows with too few tokens do not count.
                // After "_Node: 2 3", the second accepted row closes the section and later
                // unheaded lines are ignored.
                if (declared_nodes >= 1 && nodes_read >= declared_nodes) section = Section::none;
                break;
            }
            case Section::elements: {
                std::int32_t id = 0;
                Element e;
                if (!parse_elem_tokens(tok, id, e)) break;
                r.elements[id] = e;
                ++elements_read;
                if (declared_elements >= 1 && elements_read >= declared_elements)
                    section = Section::none;
                break;
            }
            case Section::temps: {
                if (tok.size() < 2) break;
                const std::int32_t id = std::stoi(tok[0]);
                r.nodal_temps[id] = finite_value(std::stod(tok[1]), "温度", id);
                break;
            }
            case Section::none: break;
        }
    }
    return r;
}

// Needs both nodes and elements, whereas temperatures may be absent; read_ntfield makes the
// opposite demand.
TemperatureFieldFile read_msh_file(const std::string& path) {
    TemperatureFieldFile r = parse_mesh_and_optional_temp(load_text_lines(path));
    if (r.node_coords.empty() || r.elements.empty())
        throw std::runtime_error("msh 未读到节点或单元: " + path);
    return r;
}

TemperatureFieldFile read_ntfield(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("无法打开 ntfield: " + path);
    const std::vector<std::string> lines = split_lines(in);
    std::string trimmed;
    // Testing for CSV comes first because the sectioned parser would find no headers in such a
    // file and return nothing.
    if (first_data_line(lines, trimmed) && looks_like_csv_header(trimmed))
        return read_csv_temperature(path, lines);
    TemperatureFieldFile r = parse_mesh_and_optional_temp(lines);
    if (r.nodal_temps.empty()) throw std::runtime_error("ntfield 未解析到温度: " + path);
    return r;
}

// A true result commits the caller to read_csv_temperature, which throws if a needed column is
// missing; no other format is tried afterwards.
bool looks_like_csv_header(const std::string& line) {
    if (line.find(',') == std::string::npos) return false;
    const std::string lo = ascii_lower(line);
    if (lo.find("temperature") != std::string::npos || lo.find(",t,") != std::string::npos ||
        lo.find(",temp") != std::string::npos)
        return true;
    if (lo.find(",x") != std::string::npos && lo.find(",y") != std::string::npos &&
        lo.find(",z") != std::string::npos)
        return true;
    // A header that names its coordinate columns first ("x,y,z,t").
    const std::vector<std::string> f = split_csv_line(line);
    // The substring tests above need a comma before the name, so "x,y,z,t" fails them: x has none,
    // and t has none after it. Split into fields, the columns are found at 0, 1, 2 and 3.
    return find_col(f, {"x"}) >= 0 && find_col(f, {"y"}) >= 0 && find_col(f, {"z"}) >= 0 &&
           find_col(f, {"temperature", "temp", "nt", "nt11", "t"}) >= 0;
}

// Quotes only switch comma splitting off and on and are themselves dropped: "a,b" in quotes
// followed by ,3 gives the fields a,b and 3. At least one field comes back even for an empty line,
// so taking element 0 is valid.
std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) {
            out.push_back(trim_blanks(cur));
            cur.clear();
        } else cur += c;
    }
    out.push_back(trim_blanks(cur));
    return out;
}

// Earlier names win over earlier columns: with "temp" listed before "t", the header "t,temp" gives
// 1, not 0. Only the header is lowercased, so the names must be passed in lowercase. Returns -1
// when none matches.
int find_col(const std::vector<std::string>& header, const std::vector<std::string>& names) {
    std::vector<std::string> lo;
    for (const std::string& h : header) lo.push_back(ascii_lower(trim_blanks(h)));
    for (const std::string& n : names)
        for (std::size_t i = 0; i < lo.size(); ++i)
            if (lo[i] == n) return static_cast<int>(i);
    return -1;
}

namespace {

// A number field of a temperature file: the whole field one finite number, else
// the row is refused naming the file, its line and its column (1-based).
double checked_csv_number(const std::string& path, std::size_t line, int col, const std::string& field,
                          const char* what) {
    double v = 0.0;
    if (!try_exact_finite_float(field, v))
        throw std::runtime_error(std::string("CSV ") + what + "不是有限数: " + path + " line=" +
                                 std::to_string(line) + " column=" + std::to_string(col + 1) +
                                 " value=" + field);
    return v;
}

}  // namespace

TemperatureFieldFile read_csv_temperature(const std::string& path,
                                          const std::vector<std::string>& lines) {
    if (lines.empty()) throw std::runtime_error("空 CSV: " + path);
    std::size_t h = 0;
    while (h < lines.size() && (lines[h].empty() || lines[h][0] == '#')) ++h;
    if (h == lines.size()) throw std::runtime_error("CSV 无表头: " + path);
    std::vector<std::string> header = split_csv_line(lines[h]);
    if (header[0].size() >= 3 && static_cast<unsigned char>(header[0][0]) == 0xEF &&
        static_cast<unsigned char>(header[0][1]) == 0xBB && static_cast<unsigned char>(header[0][2]) == 0xBF)
        header[0].erase(0, 3);
    const int ct = find_col(header, {"temperature", "temp", "nt", "nt11", "t"});
    const int cx = find_col(header, {"x"}), cy = find_col(header, {"y"}), cz = find_col(header, {"z"});
    const int ctime = find_col(header, {"time", "tstep", "step_time"});
    if (ct < 0 || cx < 0 || cy < 0 || cz < 0)
        throw std::runtime_error("CSV 需要 x,y,z 与 temperature 列: " + path);
    // Highest column a row must reach. The time column is left out on purpose of the check below:
    // with columns x,y,z,t,time this is 3, so a row of 4 fields is kept with time 0 and one of 3
    // fields is skipped.
    const std::size_t need = static_cast<std::size_t>(std::max({ct, cx, cy, cz}));
    struct Row {
        std::array<double, 3> x;
        double t;
        double time;
    };
    std::vector<Row> rows;
    for (std::size_t i = h + 1; i < lines.size(); ++i) {
        const std::string line = trim_blanks(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split_csv_line(line);
        if (f.size() <= need) continue;
        // Index into the whole file plus one, so messages count comment and blank lines too.
        const std::size_t line_no = i + 1;
        auto number = [&](int col, const char* what) {
            return checked_csv_number(path, line_no, col, f[static_cast<std::size_t>(col)], what);
        };
        Row r{{number(cx, "坐标"), number(cy, "坐标"), number(cz, "坐标")}, number(ct, "温度"), 0.0};
        if (ctime >= 0 && static_cast<std::size_t>(ctime) < f.size() && !f[ctime].empty())
            r.time = number(ctime, "时间");
        rows.push_back(r);
    }
    if (rows.empty()) throw std::runtime_error("CSV 未读到温度行: " + path);
    // Only the last time in the file is kept. Starting from the first row rather than 0 keeps this
    // right when all times are negative; without a time column every row has time 0 and all
    // survive.
    double latest = rows[0].time;
    for (const Row& r : rows) latest = std::max(latest, r.time);
    TemperatureFieldFile out;
    out.synthetic_ids = true;
    std::int32_t number = 0;
    for (const Row& r : rows) {
        if (!(std::abs(r.time - latest) <= 1e-12)) continue;
        // Advances for kept rows only, so the ids run 1, 2, ... without gaps in file order. Rows
        // with times 0, 1, 1 leave two points, numbered 1 and 2.
        ++number;
        out.node_coords[number] = r.x;
        out.nodal_temps[number] = r.t;
    }
    return out;
}

TemperatureFieldFile read_temp_file(const std::string& path) {
    const std::vector<std::string> lines = load_text_lines(path);
    std::string trimmed;
    if (first_data_line(lines, trimmed) && looks_like_csv_header(trimmed))
        return read_csv_temperature(path, lines);
    TemperatureFieldFile r = parse_mesh_and_optional_temp(lines);
    // Plain rows such as "12 350.5" belong to no section and are ignored by that parser, so an
    // empty temperature map leads on to the row loop below.
    if (!r.nodal_temps.empty()) return r;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = trim_blanks(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        // Makes "12,350.5" and "12 350.5" split into the same two tokens.
        std::replace(line.begin(), line.end(), ',', ' ');
        const std::string lo = ascii_lower(line);
        if (starts_with(lo, "node") || starts_with(lo, "id")) continue;
        const auto tok = split_ws(line);
        if (tok.size() < 2) continue;
        // A row is refused, not skipped: a skipped row would leave its node at 0.
        const std::string where = path + " line=" + std::to_string(i + 1);
        double id_value = 0.0;
        int id = 0;
        // The id is read as a floating-point number first, so "12.0" is accepted as 12 while
        // "12.5" is refused. The range check follows separately, before the value is used as an
        // int.
        if (!try_exact_finite_float(tok[0], id_value) || id_value != std::trunc(id_value))
            throw std::runtime_error("temp 节点号不是整数: " + where + " column=1 id=" + tok[0]);
        if (!truncate_to_int(id_value, id))
            throw std::runtime_error("temp 节点号超出范围: " + where + " column=1 id=" + tok[0]);
        double t = 0.0;
        if (!try_exact_finite_float(tok[1], t))
            throw std::runtime_error("temp 温度不是有限数: " + where + " column=2 value=" + tok[1]);
        // A node listed twice keeps its last temperature.
        r.nodal_temps[id] = t;
    }
    if (r.nodal_temps.empty()) throw std::runtime_error("temp 未解析到温度: " + path);
    return r;
}

}  // namespace quellarion
