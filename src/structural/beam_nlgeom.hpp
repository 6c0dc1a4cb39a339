#pragma once
// Large-rotation paths of elastic two-node beams: the mean-rotation beam
// (B21, B31, B31OS) and the corotational shear-rigid beam (B23, B33). Both read
// only the trial displacement.
#include <array>
#include <vector>

#include "structural/beam_frame.hpp"

namespace quellarion {

struct BeamElasticData {
    BV3 X1{}, X2{};
    BV3 n1{0.0, 0.0, -1.0};
    double A = 1.0, I11 = 0.0, I22 = 0.0, J = 0.0, E = 0.0, G = 0.0;
    // The initial frame and length, once set_initial_frame has made them:
    // the evaluations of one element's difference tangent share them.
    bool framed = false;
    BV3 e[3]{};
    double L0 = 0.0;
};

// Sets b's initial frame (orthonormal_frame_loc of the chord and n1) and length.
void set_initial_frame(BeamElasticData& b);

// f (12) and K (144, row-major) are overwritten; without want_tangent K is
// left zero (a difference tangent needs the force alone).
void beam_mean_rotation(const BeamElasticData& b, const std::vector<double>& u,
                        std::vector<double>& f, std::vector<double>& K, bool want_tangent = true);
// The rotations of the frame at the last few mean rotations, each kept for
// the same bits of its mean: a difference tangent's trials of a translation
// leave the mean as it was, a step of one end's rotation turns it as the same
// step of the other end's mostly does, and the sine and cosine of a turn are
// most of a force.
struct MeanRotationTurn {
    static constexpr int kHeld = 8;
    std::array<BV3, kHeld> mean{};
    std::array<BM33, kHeld> R{};
    int held = 0;  // entries in use
    int next = 0;  // the entry a new turn takes once all are in use
};
// The force of beam_mean_rotation without the tangent, to the bit; f (12) is
// overwritten.
void beam_mean_rotation_force(const BeamElasticData& b, const std::vector<double>& u, std::vector<double>& f,
                              MeanRotationTurn& turn);
// False (f and K zero) for a degenerate initial or current chord.
bool beam_corotational(const BeamElasticData& b, const std::vector<double>& u,
                       std::vector<double>& f, std::vector<double>& K);

}  // namespace quellarion
