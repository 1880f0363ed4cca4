#ifndef QUERL_OUTPUTS_COMPARED_H
#define QUERL_OUTPUTS_COMPARED_H

// Proof that a run's files have been compared and its outputs may be
// written. Only RunFiles makes one, once the comparison has succeeded, so
// what takes one cannot be called before it.
class OutputsCompared {
    friend class RunFiles;
    OutputsCompared() = default;
};

#endif
