#!/bin/sh
# Runs a test program (and so the tools it starts) with the address space
# laid out without randomisation, where the system lets a process ask for
# that. ThreadSanitizer's runtime expects programs and libraries in fixed
# ranges: a kernel that randomises mappings with more bits (vm.mmap_rnd_bits
# above 28, as newer kernels set it) places them elsewhere, and the runtime
# stops with "unexpected memory mapping". Where the personality cannot be
# changed (a container's seccomp profile may refuse it) the program runs as
# it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
