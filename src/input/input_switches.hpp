#pragma once
// The developer switches the deck reader reads, filled once at the run's start
// by driver/developer_switches and handed to parse_inp; a default record is
// "no switch set".

namespace quellarion {

struct InputSwitches {
    // QLR_CYCLIC_OFF, set at all: *TIE CYCLIC SYMMETRY builds no sector lines.
    bool cyclic_symmetry_off = false;
    // QLR_HOMOG_ANISO_ISO, set at all: homogeneous shells stay as they are
    // instead of becoming one-ply composites.
    bool keep_homogeneous_shells = false;
    // QLR_COMP_DBG, set at all: each composite candidate is printed to stderr.
    bool debug_composites = false;
    // QUELLARION_GC_DEBUG, set at all: the general-contact surfaces are
    // printed to stderr.
    bool debug_general_contact = false;
    // QLR_HYPER_PENALTY_RATIO, the whole value a finite number above zero:
    // the initial bulk over shear modulus of a compressible-by-default
    // hyperelastic material.
    double hyper_penalty_ratio = 10000.0;
    // QLR_HF_DEBUG, set at all (the materials' hyperfoam_fit_trace): the foam
    // fits of *HYPERFOAM, TEST DATA print their summary lines to stderr.
    bool hyperfoam_fit_trace = false;
    // The spring continuation's QUELLARION_SPRINGA_EXTRAP_ARCLENGTH_PATH_GAMMA
    // and QUELLARION_SPRINGA_TABLE_EXTRAP (its path_gamma and table_extrap):
    // either keeps a RIKS step from the arc-length continuation.
    bool spring_path_gamma = false;
    bool spring_table_extrap = false;
};

inline const InputSwitches kNoInputSwitches{};

}  // namespace quellarion
