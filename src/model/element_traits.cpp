/*
 * Answers what an element type is and which kernels exist for it from one constant table, indexed
 * by the numeric value of ElementKind. A kind reaches its row directly; a type name is first
 * packed into a 64-bit key and searched in a sorted array of keys, which yields the kind and then
 * the row. The indexing depends on table and enum having the same order, which is checked at
 * compile time. Row 0 answers for every name or kind the table does not know, so callers always
 * get a valid reference.
 */
#include "model/element_traits.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace quellarion {

namespace {

using K = ElementKind;
using F = ElementFamily;
using S = ElementShape;
using I = ElementIntegration;

// Capabilities shared by whole groups of rows.
constexpr std::uint32_t kLinearSolid = kStressKernel | kBodyLoadKernel | kSolidRoutines;
// The layout bit is added here and not in kLinearSolid, because the quadratic solids share that
// set and must not have it. Conduction is added row by row, as C3D8I and C3D8IH have none.
constexpr std::uint32_t kFirstOrderSolid = kLinearSolid | kNlgeomKernel | kFirstOrderSolidLayout;
// Has no kStressKernel, so heat types fail a test for it although they share the solid routines.
constexpr std::uint32_t kHeatSolid = kBodyLoadKernel | kConductionKernel | kSolidRoutines;
// The quadratic plane-stress rows add kSolidRoutines themselves; the other plane and axisymmetric
// rows answer no to it.
constexpr std::uint32_t kPlane = kStressKernel | kBodyLoadKernel;
// B32, S8R, S8R5 and STRI65 stay outside this set: they have the linear stress kernel but no
// NLGEOM, plastic or body-load bit. The membranes list their bits singly because they lack the
// plastic one.
constexpr std::uint32_t kLargeRotation =
    kStressKernel | kNlgeomKernel | kPlasticStructuralKernel | kBodyLoadKernel | kStructural;
// The massless bit tells these types from those such as S8R, which have no body-load kernel but
// are not massless by design.
constexpr std::uint32_t kDiscrete = kStressKernel | kMasslessByDesign | kStructural | kNoNodalValues;

// Rows in the order of ElementKind. SAX1, S9R5, B31OS and B32OS are refused
// at *ELEMENT (SAX1 is stored as SAX2); their rows say only what they are.
constexpr std::array<ElementTraits, static_cast<std::size_t>(K::count_)> kRows{{
    {K::unknown, "", F::none, S::none, 0, 0, 0, I::none, false, 0},

    {K::C3D4, "C3D4", F::continuum, S::tet4, 4, 3, 3, I::full, false, kFirstOrderSolid | kConductionKernel},
    {K::C3D6, "C3D6", F::continuum, S::wedge6, 6, 3, 3, I::full, false, kFirstOrderSolid | kConductionKernel},
    {K::C3D8, "C3D8", F::continuum, S::hex8, 8, 3, 3, I::full, false, kFirstOrderSolid | kConductionKernel},
    {K::C3D8R, "C3D8R", F::continuum, S::hex8, 8, 3, 3, I::reduced, false, kFirstOrderSolid | kConductionKernel},
    {K::C3D8RH, "C3D8RH", F::continuum, S::hex8, 8, 3, 3, I::reduced, true, kFirstOrderSolid | kConductionKernel},
    {K::C3D8I, "C3D8I", F::continuum, S::hex8, 8, 3, 3, I::incompatible, false, kFirstOrderSolid},
    {K::C3D8IH, "C3D8IH", F::continuum, S::hex8, 8, 3, 3, I::incompatible, true, kFirstOrderSolid},
    {K::C3D10, "C3D10", F::continuum, S::tet10, 10, 3, 3, I::full, false,
     kLinearSolid | kNlgeomKernel | kConductionKernel},
    // Under NLGEOM the modified tetrahedron takes the quadratic tetrahedron's
    // finite-strain path.
    {K::C3D10M, "C3D10M", F::continuum, S::tet10, 10, 3, 3, I::modified, false,
     kLinearSolid | kNlgeomKernel | kConductionKernel},
    {K::C3D15, "C3D15", F::continuum, S::wedge15, 15, 3, 3, I::full, false, kLinearSolid | kConductionKernel},
    {K::C3D20, "C3D20", F::continuum, S::hex20, 20, 3, 3, I::full, false, kLinearSolid | kConductionKernel},
    {K::C3D20R, "C3D20R", F::continuum, S::hex20, 20, 3, 3, I::reduced, false, kLinearSolid | kConductionKernel},

    {K::DC3D4, "DC3D4", F::heat_transfer, S::tet4, 4, 3, 1, I::full, false, kHeatSolid | kFirstOrderSolidLayout},
    {K::DC3D6, "DC3D6", F::heat_transfer, S::wedge6, 6, 3, 1, I::full, false, kHeatSolid | kFirstOrderSolidLayout},
    {K::DC3D8, "DC3D8", F::heat_transfer, S::hex8, 8, 3, 1, I::full, false, kHeatSolid},
    {K::DC3D10, "DC3D10", F::heat_transfer, S::tet10, 10, 3, 1, I::full, false, kHeatSolid},
    {K::DC3D15, "DC3D15", F::heat_transfer, S::wedge15, 15, 3, 1, I::full, false, kHeatSolid},
    {K::DC3D20, "DC3D20", F::heat_transfer, S::hex20, 20, 3, 1, I::full, false, kHeatSolid},

    {K::CPE3, "CPE3", F::plane_strain, S::tri3, 3, 2, 2, I::full, false, kPlane},
    {K::CPE4, "CPE4", F::plane_strain, S::quad4, 4, 2, 2, I::full, false, kPlane},
    {K::CPE4R, "CPE4R", F::plane_strain, S::quad4, 4, 2, 2, I::reduced, false, kPlane},
    {K::CPE4I, "CPE4I", F::plane_strain, S::quad4, 4, 2, 2, I::incompatible, false, kPlane},
    {K::CPS3, "CPS3", F::plane_stress, S::tri3, 3, 2, 2, I::full, false, kPlane},
    {K::CPS4, "CPS4", F::plane_stress, S::quad4, 4, 2, 2, I::full, false, kPlane},
    {K::CPS4R, "CPS4R", F::plane_stress, S::quad4, 4, 2, 2, I::reduced, false, kPlane},
    {K::CPS4I, "CPS4I", F::plane_stress, S::quad4, 4, 2, 2, I::incompatible, false, kPlane},
    {K::CPS6, "CPS6", F::plane_stress, S::tri6, 6, 2, 2, I::full, false, kPlane | kSolidRoutines},
    {K::CPS6M, "CPS6M", F::plane_stress, S::tri6, 6, 2, 2, I::modified, false, kPlane | kSolidRoutines},
    {K::CPS8, "CPS8", F::plane_stress, S::quad8, 8, 2, 2, I::full, false, kPlane | kSolidRoutines},
    {K::CPS8R, "CPS8R", F::plane_stress, S::quad8, 8, 2, 2, I::reduced, false, kPlane | kSolidRoutines},
    {K::CAX3, "CAX3", F::axisymmetric, S::tri3, 3, 2, 2, I::full, false, kPlane},
    {K::CAX4, "CAX4", F::axisymmetric, S::quad4, 4, 2, 2, I::full, false, kPlane},
    {K::CAX4R, "CAX4R", F::axisymmetric, S::quad4, 4, 2, 2, I::reduced, false, kPlane},

    {K::S3, "S3", F::shell, S::tri3, 3, 3, 6, I::full, false, kLargeRotation},
    {K::S3R, "S3R", F::shell, S::tri3, 3, 3, 6, I::reduced, false, kLargeRotation},
    {K::S4, "S4", F::shell, S::quad4, 4, 3, 6, I::full, false, kLargeRotation},
    {K::S4R, "S4R", F::shell, S::quad4, 4, 3, 6, I::reduced, false, kLargeRotation},
    {K::S8R, "S8R", F::shell, S::quad8, 8, 3, 6, I::reduced, false, kStressKernel | kStructural},
    {K::S8R5, "S8R5", F::shell, S::quad8, 8, 3, 6, I::reduced, false, kStressKernel | kStructural},
    {K::S9R5, "S9R5", F::shell, S::quad9, 9, 3, 6, I::reduced, false, kStructural},
    {K::STRI65, "STRI65", F::shell, S::tri6, 6, 3, 6, I::full, false, kStressKernel | kStructural},
    {K::SAX1, "SAX1", F::axisymmetric_shell, S::line2, 2, 2, 3, I::full, false, kStructural},
    {K::SAX2, "SAX2", F::axisymmetric_shell, S::line3, 3, 2, 3, I::full, false, kStressKernel | kStructural},
    {K::SAXA12, "SAXA12", F::axisymmetric_shell, S::line2, 2, 2, 3, I::full, false, kStructural},
    {K::SAXA22, "SAXA22", F::axisymmetric_shell, S::line3, 3, 2, 3, I::full, false, kStructural},

    {K::B21, "B21", F::beam, S::line2, 2, 2, 3, I::full, false, kLargeRotation},
    {K::B23, "B23", F::beam, S::line2, 2, 2, 3, I::full, false, kLargeRotation},
    {K::B31, "B31", F::beam, S::line2, 2, 3, 6, I::full, false, kLargeRotation},
    {K::B33, "B33", F::beam, S::line2, 2, 3, 6, I::full, false, kLargeRotation},
    {K::B32, "B32", F::beam, S::line3, 3, 3, 6, I::full, false, kStressKernel | kStructural},
    {K::B31OS, "B31OS", F::beam, S::line2, 2, 3, 6, I::full, false, kStructural},
    {K::B32OS, "B32OS", F::beam, S::line3, 3, 3, 6, I::full, false, kStructural},
    {K::T2D2, "T2D2", F::truss, S::line2, 2, 2, 2, I::full, false, kLargeRotation},
    {K::T3D2, "T3D2", F::truss, S::line2, 2, 3, 3, I::full, false, kLargeRotation},
    {K::M3D3, "M3D3", F::membrane, S::tri3, 3, 3, 3, I::full, false,
     kStressKernel | kNlgeomKernel | kBodyLoadKernel | kStructural},
    {K::M3D4, "M3D4", F::membrane, S::quad4, 4, 3, 3, I::full, false,
     kStressKernel | kNlgeomKernel | kBodyLoadKernel | kStructural},

    {K::SPRING1, "SPRING1", F::spring, S::point, 1, 3, 1, I::none, false, kDiscrete},
    {K::SPRING2, "SPRING2", F::spring, S::line2, 2, 3, 1, I::none, false, kDiscrete},
    {K::SPRINGA, "SPRINGA", F::spring, S::line2, 2, 3, 3, I::none, false, kDiscrete | kNlgeomKernel},
    {K::CONN3D2, "CONN3D2", F::connector, S::line2, 2, 3, 6, I::none, false, kDiscrete},
    // A point mass has no stiffness and nothing to recover: its kernel is its
    // weight at its node, the same at every increment. A rotary inertia acts
    // on accelerations only and so adds nothing to a static analysis.
    {K::MASS, "MASS", F::point_mass, S::point, 1, 3, 3, I::none, false, kDiscrete | kNlgeomKernel},
    {K::ROTARYI, "ROTARYI", F::point_mass, S::point, 1, 3, 3, I::none, false, kDiscrete | kNlgeomKernel},
    {K::DCOUP3D, "DCOUP3D", F::coupling, S::point, 1, 3, 6, I::none, false, kDiscrete},

    {K::R2D2, "R2D2", F::rigid_surface, S::line2, 2, 2, 2, I::none, false, kStressKernel | kNoNodalValues},
    {K::R3D3, "R3D3", F::rigid_surface, S::tri3, 3, 3, 3, I::none, false, kStressKernel | kNoNodalValues},
    {K::R3D4, "R3D4", F::rigid_surface, S::quad4, 4, 3, 3, I::none, false, kStressKernel | kNoNodalValues},
}};

// The length of kRows comes from count_, so a forgotten row leaves a default one at the end, whose
// kind is unknown (0) and differs from its index. Swapped rows fail the same comparison.
constexpr bool rows_in_kind_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].kind) != i) return false;
    return true;
}
static_assert(rows_in_kind_order(), "element traits rows follow ElementKind");

// Names are at most seven characters: the bytes and the length packed in one
// word make the search a few integer comparisons.
constexpr std::size_t kMaxName = 7;

// The top byte holds the length and the characters follow from bit 48 downwards, with unused low
// bytes zero. B31 gives 0x0342333100000000: length 3, then 0x42, 0x33, 0x31. Keys thus order by
// length first, then by bytes, and different names cannot share one. The name must not exceed
// kMaxName: at an eighth character 6 - i would wrap around and the shift would be undefined.
std::uint64_t name_key(std::string_view name) noexcept {
    std::uint64_t key = static_cast<std::uint64_t>(name.size()) << 56;
    // Going through unsigned char keeps a byte above 127 from being sign-extended over the length
    // and the earlier characters.
    for (std::size_t i = 0; i < name.size(); ++i)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i])) << (8 * (6 - i));
    return key;
}

using KeyedKind = std::pair<std::uint64_t, ElementKind>;

// Built on the first call and shared afterwards. A function-local static is initialised once even
// when several threads arrive together, so the readers need no lock.
const std::array<KeyedKind, kRows.size() - 1>& sorted_names() {
    static const std::array<KeyedKind, kRows.size() - 1> keys = [] {
        std::array<KeyedKind, kRows.size() - 1> k{};
        // Row 0 is skipped because its empty name stands for no type; hence the array is one
        // shorter than kRows and row i lands at i - 1.
        for (std::size_t i = 1; i < kRows.size(); ++i) k[i - 1] = {name_key(kRows[i].name), kRows[i].kind};
        std::sort(k.begin(), k.end());
        return k;
    }();
    return keys;
}

}  // namespace

ElementKind element_kind(std::string_view type) noexcept {
    // Must come before name_key, which cannot take more than kMaxName characters.
    if (type.empty() || type.size() > kMaxName) return ElementKind::unknown;
    const std::uint64_t key = name_key(type);
    const auto& keys = sorted_names();
    // Finds the first key not below the wanted one, or the end when all are smaller, so both the
    // end and equality are tested before the kind is used. C3D8 never matches C3D8R, as their
    // lengths 4 and 5 already differ in the top byte.
    const auto at = std::lower_bound(keys.begin(), keys.end(), key,
                                     [](const KeyedKind& a, std::uint64_t b) { return a.first < b; });
    return at != keys.end() && at->first == key ? at->second : ElementKind::unknown;
}

const ElementTraits& element_traits(ElementKind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    // The bound also catches count_ and integers cast to the enum beyond the last row.
    return i < kRows.size() ? kRows[i] : kRows[0];
}

// Needs no bound check: element_kind returns either a kind taken from a row or unknown, which is
// row 0.
const ElementTraits& element_traits(std::string_view type) noexcept { return kRows[static_cast<std::size_t>(element_kind(type))]; }

void set_element_type(Element& e, std::string type) {
    // The kind is read before the string is moved from; the other order would look up a string
    // with unspecified contents. An unrecognised name is still stored, with kind unknown.
    e.kind = element_kind(type);
    e.type = std::move(type);
}

}  // namespace quellarion
