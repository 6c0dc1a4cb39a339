#!/usr/bin/env python3
"""contact_block_deck.py N [M] [--pair s2s|n2s|small] > deck.inp

Writes a deck of two stacked unit-square C3D8 blocks, each one element thick
(0.1), for measuring the memory and time of a contact pair:

- lower block: N x N x 1 elements, z from 0 to 0.1, its bottom held (DOFs 1-3);
- upper block: M x M x 1 elements (M defaults to N), z from 0.1 to 0.2, its top
  held in x and y and pushed down by 0.001;
- the pair: slave = the upper block's bottom (M*M faces), master = the lower
  block's top; frictionless, default hard pressure-overclosure. --pair picks
  the formulation: s2s (surface to surface, the default), n2s (node to
  surface) or small (surface to surface, small sliding).
- One *STATIC step with default controls, so that contact is iterated.

With N = M = 80 the slave surface has 6,400 faces and the model 78,732 DOF.
"""
import sys

PAIR_LINES = {
    "s2s": "*CONTACT PAIR, INTERACTION=SMOOTH, TYPE=SURFACE TO SURFACE\n",
    "n2s": "*CONTACT PAIR, INTERACTION=SMOOTH, TYPE=NODE TO SURFACE\n",
    "small": "*CONTACT PAIR, INTERACTION=SMOOTH, TYPE=SURFACE TO SURFACE, SMALL SLIDING\n",
}


def usage():
    sys.stderr.write("usage: contact_block_deck.py N [M] [--pair s2s|n2s|small] > deck.inp\n")
    return 2


def main(argv):
    args = argv[1:]
    pair = "s2s"
    if "--pair" in args:
        at = args.index("--pair")
        if at + 1 >= len(args) or args[at + 1] not in PAIR_LINES:
            return usage()
        pair = args[at + 1]
        del args[at:at + 2]
    if len(args) not in (1, 2):
        return usage()
    try:
        sizes = [int(a) for a in args]
    except ValueError:
        return usage()
    if min(sizes) < 1:
        return usage()
    n = sizes[0]
    m = sizes[1] if len(sizes) == 2 else n
    h = 0.1

    out = sys.stdout
    w = out.write
    w("*HEADING\n")
    w("Stacked blocks %dx%d on %dx%d C3D8, %s contact pair, top pushed down 0.001\n" % (m, m, n, n, pair))

    # Node id = base + 1 + i + (k+1)*j + (k+1)^2 * layer for a block of k x k elements.
    def block_nodes(k, base, z0):
        lines = []
        for layer in range(2):
            z = z0 + h * layer
            for j in range(k + 1):
                for i in range(k + 1):
                    lines.append("%d, %.15g, %.15g, %.15g\n" % (
                        base + 1 + i + (k + 1) * (j + (k + 1) * layer), i / k, j / k, z))
        return lines

    def node_id(k, base, i, j, layer):
        return base + 1 + i + (k + 1) * (j + (k + 1) * layer)

    lower_count = 2 * (n + 1) ** 2
    w("*NODE\n")
    w("".join(block_nodes(n, 0, 0.0)))
    w("".join(block_nodes(m, lower_count, h)))

    def block_elements(k, base, first):
        lines = []
        e = first
        for j in range(k):
            for i in range(k):
                lines.append("%d, %d, %d, %d, %d, %d, %d, %d, %d\n" % (
                    e,
                    node_id(k, base, i, j, 0), node_id(k, base, i + 1, j, 0),
                    node_id(k, base, i + 1, j + 1, 0), node_id(k, base, i, j + 1, 0),
                    node_id(k, base, i, j, 1), node_id(k, base, i + 1, j, 1),
                    node_id(k, base, i + 1, j + 1, 1), node_id(k, base, i, j + 1, 1)))
                e += 1
        return lines

    upper_first = n * n + 1
    w("*ELEMENT, TYPE=C3D8, ELSET=LOWER\n")
    w("".join(block_elements(n, 0, 1)))
    w("*ELEMENT, TYPE=C3D8, ELSET=UPPER\n")
    w("".join(block_elements(m, lower_count, upper_first)))

    def write_ids(ids):
        for a in range(0, len(ids), 16):
            w(", ".join(str(v) for v in ids[a:a + 16]) + "\n")

    w("*NSET, NSET=BASE\n")
    write_ids([node_id(n, 0, i, j, 0) for j in range(n + 1) for i in range(n + 1)])
    w("*NSET, NSET=LID\n")
    write_ids([node_id(m, lower_count, i, j, 1) for j in range(m + 1) for i in range(m + 1)])

    w("*SURFACE, NAME=TOP\n")
    w("LOWER, S2\n")
    w("*SURFACE, NAME=BOT\n")
    w("UPPER, S1\n")

    w("*MATERIAL, NAME=STEEL\n")
    w("*ELASTIC\n")
    w("210000., 0.3\n")
    w("*SOLID SECTION, ELSET=LOWER, MATERIAL=STEEL\n")
    w("*SOLID SECTION, ELSET=UPPER, MATERIAL=STEEL\n")
    w("*SURFACE INTERACTION, NAME=SMOOTH\n")
    w("*SURFACE BEHAVIOR, PRESSURE-OVERCLOSURE=HARD\n")
    w(PAIR_LINES[pair])
    w("BOT, TOP\n")

    w("*STEP\n")
    w("*STATIC\n")
    w("*BOUNDARY\n")
    w("BASE, 1, 3\n")
    w("LID, 1, 2\n")
    w("LID, 3, 3, -0.001\n")
    w("*END STEP\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
