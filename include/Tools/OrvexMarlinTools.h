#ifndef TOOLS_ORVEXMARLINTOOLS_H
#define TOOLS_ORVEXMARLINTOOLS_H

// Diagnostics and virtual interaction-point hits, ROOT tree output and the
// hit ordering predicates.

// --- diagnostics and virtual IP hits ---

// --- ROOT tree output ---

// --- hit ordering predicates ---

#endif
