// Beam section properties against closed forms and an independent
// integration of the thin-walled shear flow.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "input/resolution/beam_section_properties.hpp"

namespace quellarion {
namespace {

using V = BeamProfileGeom::Value;
constexpr double kPi = std::numbers::pi;

double fiber_area(const BeamProfileGeom& g) {
    double a = 0.0;
    for (const BeamFiberPt& f : g.fibers) a += f.area;
    return a;
}

TEST(BeamSectionProperties, RectangleAndSquareTorsion) {
    const BeamSectionProperties r = rect_section(10.0, 20.0);
    EXPECT_DOUBLE_EQ(r.area, 200.0);
    EXPECT_DOUBLE_EQ(r.i11, 200.0 * 400.0 / 12.0);
    EXPECT_DOUBLE_EQ(r.i22, 200.0 * 100.0 / 12.0);
    EXPECT_FALSE(r.has_profile);
    // r = 0.5 in the series: m^3 M (8 + 319/4 + 3571/16 + 319/64 + 8/256) / (24 (5/4) (1 + 23/4 + 1/16)^2)
    const double s = 8.0 + 319.0 / 4 + 3571.0 / 16 + 319.0 / 64 + 8.0 / 256;
    const double d = 1.0 + 23.0 / 4 + 1.0 / 16;
    EXPECT_NEAR(r.torsion_j, 1000.0 * 20.0 * s / (24.0 * 1.25 * d * d), 1e-9);
    // Saint-Venant for a square: J = 0.1406 a^4; the series gives 4225/30000.
    for (const double a : {1.0, 3.0}) {
        EXPECT_NEAR(rect_torsion_constant(a, a), 4225.0 / 30000.0 * std::pow(a, 4), 1e-12 * std::pow(a, 4));
        EXPECT_NEAR(rect_torsion_constant(a, a) / std::pow(a, 4), 0.140833, 1e-6);
    }
    // A thin strip tends to b t^3 / 3; the orientation of a and b does not matter.
    EXPECT_NEAR(rect_torsion_constant(100.0, 1.0) / (100.0 / 3.0), 1.0, 0.01);
    EXPECT_DOUBLE_EQ(rect_torsion_constant(2.0, 5.0), rect_torsion_constant(5.0, 2.0));
    EXPECT_EQ(rect_torsion_constant(0.0, 5.0), 0.0);
}

TEST(BeamSectionProperties, SolidCircle) {
    const BeamSectionProperties c = circ_section(1.0);
    EXPECT_DOUBLE_EQ(c.area, kPi);
    EXPECT_DOUBLE_EQ(c.i11, kPi / 4.0);
    EXPECT_DOUBLE_EQ(c.i22, kPi / 4.0);
    EXPECT_DOUBLE_EQ(c.torsion_j, kPi / 2.0);
}

TEST(BeamSectionProperties, PipeOnTheMeanRadius) {
    const BeamSectionProperties p = pipe_section(1.0, 0.1);
    ASSERT_TRUE(p.refusal.empty());
    const double rm = 0.95;
    EXPECT_NEAR(p.area, 2.0 * kPi * rm * 0.1, 1e-14);
    EXPECT_NEAR(p.i11, kPi * rm * rm * rm * 0.1, 1e-14);
    EXPECT_DOUBLE_EQ(p.i11, p.i22);
    EXPECT_DOUBLE_EQ(p.torsion_j, 2.0 * p.i11);
    const BeamProfileGeom& g = p.profile;
    EXPECT_EQ(g.shape, "PIPE");
    EXPECT_DOUBLE_EQ(g.value(V::kShearFactor1), 0.53);
    ASSERT_EQ(g.fibers.size(), 16u);
    double iyy = 0.0;
    for (const BeamFiberPt& f : g.fibers) {
        EXPECT_DOUBLE_EQ(f.area, p.area / 16.0);
        EXPECT_NEAR(std::hypot(f.x, f.y), rm, 1e-14);
        iyy += f.y * f.y * f.area;
    }
    // The fibres integrate the second moment of the thin ring exactly.
    EXPECT_NEAR(iyy, p.i11, 1e-13);
    ASSERT_EQ(g.output_points.size(), 4u);
    for (const BeamOutputPt& o : g.output_points) {
        EXPECT_DOUBLE_EQ(o.tx, -o.y);  // tangential: (-y, x)
        EXPECT_DOUBLE_EQ(o.ty, o.x);
    }
    EXPECT_EQ(pipe_section(1.0, 1.0).refusal, "PIPE 截面尺寸必须满足 0 < t < r");
    EXPECT_EQ(pipe_section(1.0, 0.0).refusal, "PIPE 截面尺寸必须满足 0 < t < r");
}

TEST(BeamSectionProperties, SymmetricIHasItsShearCentreAtMidHeight) {
    // l = 5 puts the origin at half height; flanges 4 x 0.5, web 0.25.
    const BeamSectionProperties p = i_section(5.0, 10.0, 4.0, 4.0, 0.5, 0.5, 0.25);
    ASSERT_TRUE(p.refusal.empty());
    const BeamProfileGeom& g = p.profile;
    const double yb = 0.25 - 5.0, yt = 10.0 - 5.0 - 0.25, hw = yt - yb;
    EXPECT_DOUBLE_EQ(g.value(V::kShearCenterY), 0.0);
    EXPECT_DOUBLE_EQ(g.value(V::kShearCenterX), 0.0);
    const double flange = 4.0 * 0.5 - 0.5 * 0.25 / 2.0;
    EXPECT_NEAR(p.area, 2.0 * flange + hw * 0.25, 1e-14);
    EXPECT_NEAR(g.value(V::kFirstMomentY), 0.0, 1e-13);
    // Thin-walled I: 2 Af (h/2)^2 + tw hw^3 / 12 about the centroid.
    EXPECT_NEAR(p.i11, 2.0 * flange * yt * yt + 0.25 * hw * hw * hw / 12.0, 1e-11);
    EXPECT_NEAR(p.i22, 2.0 * 0.5 * 64.0 / 12.0, 1e-13);
    EXPECT_NEAR(p.torsion_j, (2.0 * 4.0 * 0.125 + hw * std::pow(0.25, 3)) / 3.0, 1e-14);
    EXPECT_DOUBLE_EQ(g.value(V::kShearFactor1), 0.44);
    ASSERT_EQ(g.fibers.size(), 15u);
    EXPECT_NEAR(fiber_area(g), p.area, 1e-13);
}

TEST(BeamSectionProperties, UnequalFlangesMoveTheShearCentreToTheStifferFlange) {
    // Bottom flange 2 wide, top 4 wide: It = 8 Ib, so the centre lies 8/9 of
    // the flange distance above the bottom flange.
    const BeamSectionProperties p = i_section(0.0, 10.0, 2.0, 4.0, 0.5, 0.5, 0.25);
    const double yb = 0.25, yt = 9.75;
    EXPECT_NEAR(p.profile.value(V::kShearCenterY), yb + (yt - yb) * 8.0 / 9.0, 1e-12);
}

TEST(BeamSectionProperties, IWithoutBottomFlange) {
    const BeamSectionProperties p = i_section(2.0, 10.0, 4.0, 4.0, 0.0, 0.5, 0.25);
    ASSERT_TRUE(p.refusal.empty());
    EXPECT_EQ(p.profile.fibers.size(), 10u);
    EXPECT_DOUBLE_EQ(p.profile.fibers.front().y, -2.0);  // web bottom: -l
    EXPECT_NEAR(fiber_area(p.profile), p.area, 1e-13);
    // The top flange alone carries the bending shear: the centre sits on it.
    EXPECT_DOUBLE_EQ(p.profile.value(V::kShearCenterY), 10.0 - 2.0 - 0.25);
}

struct IRefusal {
    std::array<double, 7> dims;
    const char* detail;
};

TEST(BeamSectionProperties, IRefusals) {
    const IRefusal cases[] = {
        {{0, 10, 0, 0, 0, 0, 0.25}, "I 截面尺寸非法"},        // no flange
        {{0, 0, 4, 4, 0.5, 0.5, 0.25}, "I 截面尺寸非法"},     // no height
        {{0, 10, 4, 4, 0.5, 0.5, 0}, "I 截面尺寸非法"},       // no web
        {{0, 10, -4, 4, 0.5, 0.5, 0.25}, "I 截面尺寸非法"},   // negative flange
        {{0, 1, 4, 4, 1, 1, 0.25}, "I 截面腹板高度非正"}, // flanges meet
        {{0, 10, 0.1, 4, 0.5, 0.5, 0.25}, "I 截面有效面积非正"},
    };
    for (const IRefusal& c : cases) {
        const auto& d = c.dims;
        EXPECT_EQ(i_section(d[0], d[1], d[2], d[3], d[4], d[5], d[6]).refusal, c.detail)
            << d[1] << " " << d[2] << " " << d[6];
    }
}

// Shear centre x of a one-cell box under a vertical shear, by marching the
// open flow of the unsymmetric bending rule along each wall in many small
// steps, closing the cell so that it does not twist, and dividing the flow's
// moment by its vertical resultant.
double integrated_box_shear_centre_x(double a, double b, double t1, double t2, double t3, double t4) {
    const double x1 = a / 2 - t1 / 2, x3 = t3 / 2 - a / 2, y2 = b / 2 - t2 / 2, y4 = t4 / 2 - b / 2;
    struct Wall {
        double xs, ys, xe, ye, t;
    };
    const Wall walls[] = {{x1, y4, x1, y2, t1}, {x1, y2, x3, y2, t2}, {x3, y2, x3, y4, t3}, {x3, y4, x1, y4, t4}};
    const int n = 4000;
    struct Piece {
        double x, y, dx, dy, ds, t;
    };
    std::vector<Piece> pieces;
    for (const Wall& w : walls) {
        const double len = std::hypot(w.xe - w.xs, w.ye - w.ys);
        for (int k = 0; k < n; ++k) {
            const double s = (k + 0.5) / n;
            pieces.push_back({w.xs + (w.xe - w.xs) * s, w.ys + (w.ye - w.ys) * s, (w.xe - w.xs) / n,
                              (w.ye - w.ys) / n, len / n, w.t});
        }
    }
    double area = 0, sx = 0, sy = 0;
    for (const Piece& p : pieces) {
        area += p.t * p.ds;
        sx += p.x * p.t * p.ds;
        sy += p.y * p.t * p.ds;
    }
    const double xc = sx / area, yc = sy / area;
    double iyy = 0, ixx = 0, ixy = 0;  // about the centroid: (y - yc)^2, (x - xc)^2, product
    for (const Piece& p : pieces) {
        iyy += (p.y - yc) * (p.y - yc) * p.t * p.ds;
        ixx += (p.x - xc) * (p.x - xc) * p.t * p.ds;
        ixy += (p.x - xc) * (p.y - yc) * p.t * p.ds;
    }
    const double det = iyy * ixx - ixy * ixy;
    std::vector<double> q;
    double flow = 0.0;
    for (const Piece& p : pieces) {
        const double rate = ((p.y - yc) * ixx - (p.x - xc) * ixy) / det * p.t;
        q.push_back(flow - rate * p.ds / 2);
        flow -= rate * p.ds;
    }
    double loop = 0, inv = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        loop += q[i] * pieces[i].ds / pieces[i].t;
        inv += pieces[i].ds / pieces[i].t;
    }
    const double q0 = -loop / inv;
    double fx = 0, fy = 0, mz = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const Piece& p = pieces[i];
        fx += (q[i] + q0) * p.dx;
        fy += (q[i] + q0) * p.dy;
        mz += (q[i] + q0) * (p.x * p.dy - p.y * p.dx);
    }
    EXPECT_NEAR(fx / fy, 0.0, 1e-9);  // a purely vertical shear
    return mz / fy;
}

TEST(BeamSectionProperties, BoxWallsAndShearCentre) {
    // Only a, b, t1: every wall takes t1, and the doubly symmetric box has
    // its shear centre on the origin.
    const BeamSectionProperties s = box_section(4.0, 6.0, 0.2, 0.0, 0.0, 0.0);
    ASSERT_TRUE(s.refusal.empty());
    const BeamSectionProperties e = box_section(4.0, 6.0, 0.2, 0.2, 0.2, 0.2);
    EXPECT_EQ(s.profile.section_values, e.profile.section_values);
    EXPECT_NEAR(s.profile.value(V::kShearCenterX), 0.0, 1e-12);
    EXPECT_NEAR(s.profile.value(V::kShearCenterY), 0.0, 1e-12);
    const double w = 3.8, h = 5.8;
    EXPECT_NEAR(s.area, 2 * 0.2 * (w + h), 1e-13);
    // Bredt: J = 4 A_m^2 / (perimeter / t).
    EXPECT_NEAR(s.torsion_j, 4 * (w * h) * (w * h) / (2 * (w + h) / 0.2), 1e-12);
    EXPECT_NEAR(s.i11, 2 * 0.2 * h * h * h / 12 + 2 * 0.2 * w * (h / 2) * (h / 2), 1e-12);
    EXPECT_NEAR(s.i22, 2 * 0.2 * w * w * w / 12 + 2 * 0.2 * h * (w / 2) * (w / 2), 1e-12);
    ASSERT_EQ(s.profile.fibers.size(), 20u);
    EXPECT_NEAR(fiber_area(s.profile), s.area, 1e-13);
    // Torsional shear q/t with q = J / (2 A_m): the Bredt flow.
    EXPECT_NEAR(s.profile.output_points[0].ty, s.torsion_j / (2 * w * h) / 0.2, 1e-13);

    // A thicker right wall (t1) pulls the shear centre towards it.
    const BeamSectionProperties r = box_section(4.0, 6.0, 0.6, 0.2, 0.2, 0.2);
    const double xsc = r.profile.value(V::kShearCenterX);
    EXPECT_GT(xsc, 0.0);
    EXPECT_NEAR(xsc, integrated_box_shear_centre_x(4.0, 6.0, 0.6, 0.2, 0.2, 0.2), 1e-5);
    EXPECT_NEAR(r.profile.value(V::kShearCenterY), 0.0, 1e-12);
    const BeamSectionProperties l = box_section(4.0, 6.0, 0.2, 0.3, 0.5, 0.1);
    EXPECT_NEAR(l.profile.value(V::kShearCenterX), integrated_box_shear_centre_x(4.0, 6.0, 0.2, 0.3, 0.5, 0.1),
                1e-5);
    EXPECT_LT(l.profile.value(V::kShearCenterX), 0.0);
}

TEST(BeamSectionProperties, BoxRefusals) {
    EXPECT_EQ(box_section(0.0, 6.0, 0.2, 0, 0, 0).refusal, "BOX 截面尺寸或壁厚非法");
    EXPECT_EQ(box_section(4.0, 6.0, 0.0, 0.2, 0.2, 0.2).refusal, "BOX 截面尺寸或壁厚非法");
    EXPECT_EQ(box_section(1.0, 6.0, 1.0, 0.2, 1.0, 0.2).refusal, "BOX 截面尺寸或壁厚非法");  // walls meet
}

}  // namespace
}  // namespace quellarion
