/*
 * Removes the hinge rotations at released beam ends from a 12 x 12 stiffness by static
 * condensation. The released axes become the columns of C, zero moment about those axes fixes the
 * hinge rotations, and X maps the nodal displacement to them. The same X corrects both u and the
 * stiffness, so K0 times the rewritten u equals the returned matrix times the old u.
 */
#include "structural/beam_releases.hpp"

#include <cmath>
#include <stdexcept>

#include <Eigen/Dense>

#include "model/element_traits.hpp"
#include "model/model.hpp"
#include "structural/beam_frame.hpp"
#include "structural/structural_sections.hpp"

namespace quellarion {

std::vector<double> beam_release_operator(const Model& model, std::int32_t element_id,
                                          const Element& element, const std::vector<double>& K0,
                                          std::vector<double>& u) {
    const bool type_ok =
        traits_of(element).is_one_of(ElementKind::B31, ElementKind::B33, ElementKind::B21, ElementKind::B23);
    if (!type_ok || K0.size() != 144 || element.nodes.size() != 2 || model.nlgeom)
        throw std::runtime_error("梁端释放消元输入无效");
    const BV3 n1 = structural_section(model, element_id).n1;
    const BV3 X1 = model.nodes.at(element.nodes[0]);
    const BV3 X2 = model.nodes.at(element.nodes[1]);
    BV3 axes[3];
    orthonormal_frame_loc(vec3::sub(X2, X1), n1, axes[0], axes[1], axes[2]);
    std::vector<std::pair<int, int>> columns;  // (end, axis)
    // Bit b of an end's mask releases axes[b]: mask 6 at the second end yields the columns (1,1)
    // and (1,2).
    for (int end = 0; end < 2; ++end)
        for (int bit = 0; bit < 3; ++bit)
            if ((element.end_releases[static_cast<std::size_t>(end)] >> bit) & 1) columns.push_back({end, bit});
    if (columns.empty()) return K0;
    const Eigen::Index m = static_cast<Eigen::Index>(columns.size());
    Eigen::MatrixXd C = Eigen::MatrixXd::Zero(12, m);
    for (Eigen::Index c = 0; c < m; ++c) {
        const auto [end, axis] = columns[static_cast<std::size_t>(c)];
        // Rotations occupy entries 3..5 and 9..11 of the element vector, so end 1 fills rows 9 to
        // 11.
        for (int k = 0; k < 3; ++k) C(6 * end + 3 + k, c) = axes[axis][static_cast<std::size_t>(k)];
    }
    Eigen::MatrixXd K(12, 12);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) K(i, j) = K0[static_cast<std::size_t>(12 * i + j)];
    // KC.transpose() serves below as C^T K, which holds only for a symmetric K0.
    const Eigen::MatrixXd KC = K * C;
    const Eigen::MatrixXd Kcc = C.transpose() * KC;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(Kcc);
    if (!Kcc.allFinite() || ldlt.info() != Eigen::Success || !ldlt.isPositive())
        throw std::runtime_error("梁端释放内部刚度非正或退化");
    const Eigen::MatrixXd X = ldlt.solve(KC.transpose());
    if (!X.allFinite()) throw std::runtime_error("梁端释放消元残差超限");
    if ((Kcc * X - KC.transpose()).norm() > 1e-10 * std::max(KC.norm(), 1.0))
        throw std::runtime_error("梁端释放消元残差超限");
    // The checks that can throw come before the first write to u; an empty u asks for the
    // stiffness alone.
    if (!u.empty()) {
        if (u.size() != 12) throw std::runtime_error("梁端释放位移长度无效");
        Eigen::VectorXd v(12);
        for (int i = 0; i < 12; ++i) v(i) = u[static_cast<std::size_t>(i)];
        const Eigen::VectorXd body = v - C * (X * v);
        for (int i = 0; i < 12; ++i) u[static_cast<std::size_t>(i)] = body(i);
    }
    // With end rotation stiffness 4 and coupling 2 (times EI/L), releasing one end leaves 4 -
    // 2*2/4 = 3 at the other.
    const Eigen::MatrixXd Kr = K - KC * X;
    std::vector<double> out(144);
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) out[static_cast<std::size_t>(12 * i + j)] = Kr(i, j);
    return out;
}

}  // namespace quellarion
