#include "input/resolution/beam_section_properties.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace quellarion {

namespace {

using V = BeamProfileGeom::Value;

// Simpson stations along a wall (-1 .. 1) and their share of the wall area.
constexpr std::array<double, 5> kStations{-1.0, -0.5, 0.0, 0.5, 1.0};
// Composite Simpson weights 1, 4, 2, 4, 1 over 12 sum to 1 and integrate cubics exactly, so five
// fibres reproduce a wall's area and second moment. For a wall of length L about its middle, the
// end pair gives L²/24 and the inner pair L²/24, together L²/12.
constexpr std::array<double, 5> kWeights{1.0 / 12.0, 1.0 / 3.0, 1.0 / 6.0, 1.0 / 3.0, 1.0 / 12.0};

// Thin-walled second moments can cancel to nothing; the kernels divide by them.
double floored(double v) { return v > 1e-30 ? v : 1e-30; }

BeamSectionProperties refused(const char* detail) {
    BeamSectionProperties p;
    p.refusal = detail;
    return p;
}

// Assigning the result replaces the whole profile, so a builder has to do it before writing any
// other value, fibre or output point.
BeamProfileGeom new_profile(const char* shape, double shear_factor) {
    BeamProfileGeom g;
    g.shape = shape;
    g.value(V::kShearFactor1) = shear_factor;
    g.value(V::kShearFactor2) = shear_factor;
    return g;
}

}  // namespace

// The fit depends only on the ratio of the short to the long side, so the arguments may be
// swapped. A unit square gives 4225 / 30000 = 0.1408, and a very thin strip tends to 8/24, the
// familiar one third of length times thickness cubed.
double rect_torsion_constant(double a, double b) {
    if (!(a > 0.0) || !(b > 0.0)) return 0.0;
    const double m = std::min(a, b);
    const double big = std::max(a, b);
    const double r = m / big;
    const double r2 = r * r, r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4;
    const double d = 1.0 + 23.0 * r2 + r4;
    return m * m * m * big * (8.0 + 319.0 * r2 + 3571.0 * r4 + 319.0 * r6 + 8.0 * r8) /
           (24.0 * (1.0 + r2) * d * d);
}

// Each second moment grows with the cube of the side along its own coordinate: a = 2, b = 3 gives
// area 6, i11 = 6 * 9 / 12 = 4.5 and i22 = 6 * 4 / 12 = 2.
BeamSectionProperties rect_section(double a, double b) {
    BeamSectionProperties p;
    p.area = a * b;
    p.i11 = p.area * b * b / 12.0;
    p.i22 = p.area * a * a / 12.0;
    p.torsion_j = rect_torsion_constant(a, b);
    return p;
}

BeamSectionProperties circ_section(double r) {
    BeamSectionProperties p;
    const double r4 = r * r * r * r;
    p.area = std::numbers::pi * r * r;
    p.i11 = p.i22 = std::numbers::pi * r4 / 4.0;
    p.torsion_j = std::numbers::pi * r4 / 2.0;
    return p;
}

BeamSectionProperties pipe_section(double r, double t) {
    if (!(r > 0.0) || !(t > 0.0) || !(t < r)) return refused("PIPE 截面尺寸必须满足 0 < t < r");
    const double pi = std::numbers::pi;
    // Everything is taken at the mid-wall radius: r = 10 and t = 2 give rm = 9 and an area of 36
    // pi, which equals the exact ring area pi (100 - 64).
    const double rm = r - t / 2.0;
    const double area = 2.0 * pi * rm * t;
    const double i = pi * rm * rm * rm * t;
    BeamSectionProperties p;
    p.has_profile = true;
    BeamProfileGeom& g = p.profile;
    g = new_profile("PIPE", 0.53);
    g.value(V::kArea) = area;
    g.value(V::kSecondMomentYY) = i;
    g.value(V::kSecondMomentXX) = i;
    g.value(V::kTorsionJ) = 2.0 * i;
    // Sixteen equal fibres at even angles sum to rm² * area / 2 about either axis, the same value
    // as i, so fibre integration agrees with the stored moments.
    for (int k = 0; k < 16; ++k) {
        const double theta = k * 2.0 * pi / 16.0;
        g.fibers.push_back({rm * std::cos(theta), rm * std::sin(theta), area / 16.0});
    }
    // Torsional shear runs round the wall: the vector at (x, y) is (-y, x).
    g.output_points = {{0.0, -rm, rm, 0.0}, {rm, 0.0, 0.0, rm}, {0.0, rm, -rm, 0.0}, {-rm, 0.0, 0.0, -rm}};
    p.area = area;
    p.i11 = p.i22 = i;
    p.torsion_j = 2.0 * i;
    return p;
}

BeamSectionProperties i_section(double l, double h, double b1, double b2, double t1, double t2,
                                double t3) {
    const bool bottom = b1 > 0.0 && t1 > 0.0;
    const bool top = b2 > 0.0 && t2 > 0.0;
    if (!(h > 0.0) || !(t3 > 0.0) || !(b1 >= 0.0) || !(b2 >= 0.0) || !(t1 >= 0.0) || !(t2 >= 0.0) ||
        (!bottom && !top))
        return refused("I 截面尺寸非法");
    // The web runs between the flange mid-lines, or to the outer edge where a flange is absent.
    // With l = 50, h = 100 and 10 thick flanges, yb = -45, yt = 45 and hw = 90.
    const double yb = bottom ? t1 / 2.0 - l : -l;
    const double yt = top ? h - l - t2 / 2.0 : h - l;
    const double hw = yt - yb;
    if (!(hw > 0.0)) return refused("I 截面腹板高度非正");
    const double aw = hw * t3;
    // The flange strips under the web are counted with the web.
    const double ab = bottom ? b1 * t1 - t1 * t3 / 2.0 : 0.0;
    // Half a flange thickness of web lies inside each flange. For 60 x 10 flanges and a 6 thick
    // web, each flange keeps 600 - 30 = 570 and the web has 540, so the area is 1680, the same as
    // the solid outline. A flange narrower than half the web thickness would go negative and is
    // refused below.
    const double at = top ? b2 * t2 - t2 * t3 / 2.0 : 0.0;
    const double area = ab + at + aw;
    if (!(ab >= 0.0) || !(at >= 0.0) || !(area > 0.0)) return refused("I 截面有效面积非正");
    const double ib = bottom ? t1 * b1 * b1 * b1 / 12.0 : 0.0;
    const double it = top ? t2 * b2 * b2 * b2 / 12.0 : 0.0;

    BeamSectionProperties p;
    p.has_profile = true;
    BeamProfileGeom& g = p.profile;
    g = new_profile("I", 0.44);
    g.value(V::kArea) = area;
    // These moments are about the origin set by l, not the centroid; the shift follows once the
    // fibres are in place.
    g.value(V::kFirstMomentY) = aw * (yt + yb) / 2.0 + ab * yb + at * yt;
    g.value(V::kSecondMomentYY) = at * yt * yt + ab * yb * yb + t3 * (yt * yt * yt - yb * yb * yb) / 3.0;
    g.value(V::kSecondMomentXX) = ib + it;
    g.value(V::kTorsionJ) =
        ((bottom ? b1 * t1 * t1 * t1 : 0.0) + (top ? b2 * t2 * t2 * t2 : 0.0) + hw * t3 * t3 * t3) / 3.0;
    // Each flange pulls the shear centre towards its mid-line in proportion to its lateral
    // stiffness. Equal flanges put it midway, and a single flange puts it on that flange's
    // mid-line.
    g.value(V::kShearCenterY) = it + ib > 0.0 ? (it * yt + ib * yb) / (it + ib) : (yt + yb) / 2.0;
    // The overlap with the web sits at the flange's middle, so only station 2 gives it up; the
    // fibre areas then add up to ab.
    if (bottom)
        for (std::size_t k = 0; k < 5; ++k)
            g.fibers.push_back({kStations[k] * b1 / 2.0, yb,
                                b1 * t1 * kWeights[k] - (k == 2 ? t1 * t3 / 2.0 : 0.0)});
    for (std::size_t k = 0; k < 5; ++k)
        g.fibers.push_back({0.0, (yt + yb) / 2.0 + kStations[k] * hw / 2.0, aw * kWeights[k]});
    if (top)
        for (std::size_t k = 0; k < 5; ++k)
            g.fibers.push_back({kStations[k] * b2 / 2.0, yt,
                                b2 * t2 * kWeights[k] - (k == 2 ? t2 * t3 / 2.0 : 0.0)});
    g.output_points = {{-b1 / 2.0, yb, 0.0, 0.0}, {b1 / 2.0, yb, 0.0, 0.0},
                       {-b2 / 2.0, yt, 0.0, 0.0}, {b2 / 2.0, yt, 0.0, 0.0}};

    // Parallel-axis shift to the centroid. The x moment needs none, because the profile is
    // symmetric about x = 0.
    const double sy = g.value(V::kFirstMomentY);
    p.area = area;
    p.i11 = floored(g.value(V::kSecondMomentYY) - sy * sy / area);
    p.i22 = floored(g.value(V::kSecondMomentXX));
    p.torsion_j = g.value(V::kTorsionJ);
    return p;
}

// Walks the walls counter-clockwise from the bottom right corner as if the cell were cut there,
// accumulating the open flow, then adds the constant flow that closes the cell. The centroid in
// the box must already be set, since only about it does the open flow return to zero after the
// last wall. Thicknesses must be positive because they are divisors.
double box_shear_flow_moment(const BoxMidlines& box, double ca, double cb) {
    const double w = box.x1 - box.x3;
    const double hb = box.y2 - box.y4;
    struct Wall {
        double xs, ys, xe, ye, length, t, lever;
    };
    // The lever is the signed distance of the wall from the origin for flow in the walking
    // direction: upward flow at x1 turns by +x1, downward flow at x3 by -x3.
    const std::array<Wall, 4> walls{{
        {box.x1, box.y4, box.x1, box.y2, hb, box.t1, box.x1},
        {box.x1, box.y2, box.x3, box.y2, w, box.t2, box.y2},
        {box.x3, box.y2, box.x3, box.y4, hb, box.t3, -box.x3},
        {box.x3, box.y4, box.x1, box.y4, w, box.t4, -box.y4},
    }};
    const auto density = [&](double x, double y, double t) {
        return (ca * (x - box.xc) + cb * (y - box.yc)) * t;
    };
    std::array<double, 4> mean{};
    double q = 0.0;
    double loop = 0.0;     // integral of the open flow over t round the cell
    double p_loop = 0.0;   // integral of 1/t round the cell
    for (std::size_t i = 0; i < 4; ++i) {
        const Wall& wall = walls[i];
        const double fs = density(wall.xs, wall.ys, wall.t);
        const double fe = density(wall.xe, wall.ye, wall.t);
        // The density is linear along the wall, so the flow is quadratic and its mean has this
        // closed form. With q = 0, length 2 and density 1 at both ends, the mean is -1 and the
        // flow leaving the wall is -2. The mean must be taken before q moves on to the next wall.
        mean[i] = q - wall.length * (fs / 3.0 + fe / 6.0);
        q -= wall.length * (fs + fe) / 2.0;
        loop += mean[i] * wall.length / wall.t;
        p_loop += wall.length / wall.t;
    }
    // The closing flow leaves the cell without twist.
    const double q0 = -loop / p_loop;
    double moment = 0.0;
    for (std::size_t i = 0; i < 4; ++i) moment += (mean[i] + q0) * walls[i].lever * walls[i].length;
    return moment;
}

BeamSectionProperties box_section(double a, double b, double t1, double t2, double t3, double t4) {
    // The fallbacks come before the mid-lines are computed, and they make the later test of t1
    // alone enough to guarantee four positive thicknesses.
    if (!(t2 > 0.0)) t2 = t1;
    if (!(t3 > 0.0)) t3 = t1;
    if (!(t4 > 0.0)) t4 = t1;
    BoxMidlines box;
    box.x1 = a / 2.0 - t1 / 2.0;
    box.x3 = t3 / 2.0 - a / 2.0;
    box.y2 = b / 2.0 - t2 / 2.0;
    box.y4 = t4 / 2.0 - b / 2.0;
    box.t1 = t1;
    box.t2 = t2;
    box.t3 = t3;
    box.t4 = t4;
    const double w = box.x1 - box.x3;
    const double hb = box.y2 - box.y4;
    if (!(a > 0.0) || !(b > 0.0) || !(t1 > 0.0) || !(w > 0.0) || !(hb > 0.0))
        return refused("BOX 截面尺寸或壁厚非法");
    const double x1 = box.x1, x3 = box.x3, y2 = box.y2, y4 = box.y4;

    BeamSectionProperties p;
    p.has_profile = true;
    BeamProfileGeom& g = p.profile;
    g = new_profile("BOX", 0.44);
    // Mid-line lengths share out the corners between the walls: a = 100, b = 60 and all walls 10
    // give w = 90, hb = 50 and area 1000 + 1800 = 2800, equal to 6000 - 80 * 40.
    const double area = (t1 + t3) * hb + (t2 + t4) * w;
    const double sy = (t1 + t3) * hb * (y2 + y4) / 2.0 + t2 * w * y2 + t4 * w * y4;
    const double sx = (t2 + t4) * w * (x1 + x3) / 2.0 + t1 * hb * x1 + t3 * hb * x3;
    const double syy = (t1 + t3) * (y2 * y2 * y2 - y4 * y4 * y4) / 3.0 + t2 * w * y2 * y2 + t4 * w * y4 * y4;
    const double sxx = (t2 + t4) * (x1 * x1 * x1 - x3 * x3 * x3) / 3.0 + t1 * hb * x1 * x1 + t3 * hb * x3 * x3;
    const double sxy = (t1 * hb * x1 + t3 * hb * x3) * (y2 + y4) / 2.0 + (t2 * w * y2 + t4 * w * y4) * (x1 + x3) / 2.0;
    const double loop = w / t2 + w / t4 + hb / t1 + hb / t3;
    // Closed-cell torsion: four times the enclosed area squared over the sum of length /
    // thickness. The same box gives 4 * 4500² / 28, about 2.89 million.
    const double j = 4.0 * (hb * w) * (hb * w) / loop;
    g.value(V::kArea) = area;
    g.value(V::kFirstMomentY) = sy;
    g.value(V::kFirstMomentX) = sx;
    g.value(V::kSecondMomentYY) = syy;
    g.value(V::kSecondMomentXX) = sxx;
    g.value(V::kProductMomentXY) = sxy;
    g.value(V::kTorsionJ) = j;

    // The centroid has to be stored in the box before the shear flow calls below read it.
    box.xc = sx / area;
    box.yc = sy / area;
    const double iy = syy - area * box.yc * box.yc;
    const double ix = sxx - area * box.xc * box.xc;
    const double ixy = sxy - area * box.xc * box.yc;
    const double d = iy * ix - ixy * ixy;
    // A nearly singular inertia matrix would make the divisions by d blow up, so the shear centre
    // then keeps the value the new profile came with.
    if (d > 1e-30 * iy * ix) {
        // The coefficients describe a unit force along x, whose moment about the origin is minus
        // its y offset, hence the sign. The next line uses a unit force along y, whose moment is
        // its x offset directly.
        g.value(V::kShearCenterY) = -box_shear_flow_moment(box, iy / d, -ixy / d);
        g.value(V::kShearCenterX) = box_shear_flow_moment(box, -ixy / d, ix / d);
    }
    for (std::size_t k = 0; k < 5; ++k) {
        const double s = kStations[k];
        const double wt = kWeights[k];
        g.fibers.push_back({x1, (y2 + y4) / 2.0 + s * hb / 2.0, t1 * hb * wt});
        g.fibers.push_back({(x1 + x3) / 2.0 + s * w / 2.0, y2, t2 * w * wt});
        g.fibers.push_back({x3, (y2 + y4) / 2.0 + s * hb / 2.0, t3 * hb * wt});
        g.fibers.push_back({(x1 + x3) / 2.0 + s * w / 2.0, y4, t4 * w * wt});
    }
    // The closed cell carries a uniform torsional flow J / (2 hb w).
    const double q = j / (2.0 * hb * w);
    g.output_points = {{x1, y4, 0.0, q / t1}, {x1, y2, 0.0, q / t1}, {x3, y2, -q / t2, 0.0}, {x3, y4, 0.0, -q / t3}};

    p.area = area;
    p.i11 = floored(iy);
    p.i22 = floored(ix);
    p.torsion_j = j;
    return p;
}

}  // namespace quellarion
