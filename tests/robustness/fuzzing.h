// The loop every stream-reader target shares: known-good inputs are read once as they are,
// then a few thousand mutations of them. A reader may refuse bytes only by throwing
// fsocketError; any other exception is reported with the input that caused it (a crash or
// a sanitizer report ends the run by itself).
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "foundation/fsocketerror.h"
#include "foundation/gmemorystream.h"
#include "tests/robustness/mutator.h"

namespace robust {

// What one read did: 0 accepted, 1 refused with fsocketError, 2 anything else (a fault).
inline int readOnce(const std::function<void(gmemoryStream&)>& read, const bytes& input, uint32_t peerVersion,
                    std::string& fault) {
    gmemoryStream stream(input);
    stream.setPeerVersion(peerVersion);
    try {
        read(stream);
        return 0;
    } catch (const fsocketError&) {
        return 1;
    } catch (const std::exception& e) {
        fault = std::string("threw ") + typeid(e).name() + ": " + e.what();
    } catch (...) {
        fault = "threw an unknown exception";
    }
    return 2;
}

struct FuzzCounts {
    int accepted = 0;
    int refused = 0;
};

// Reads every seed unmutated (each must be accepted), then `iterations` mutations, of which
// some must be accepted and some refused.
inline FuzzCounts fuzzStream(const char* what, const std::vector<bytes>& seeds, int iterations, uint32_t seed,
                             const std::function<void(gmemoryStream&)>& read, uint32_t peerVersion = gstream::ownVersion) {
    FuzzCounts counts;
    std::string fault;
    for (const bytes& s : seeds) {
        if (readOnce(read, s, peerVersion, fault) != 0) {
            ADD_FAILURE() << what << ": a known-good input was not accepted: " << quoted(s) << " " << fault;
            return counts;
        }
    }
    Mutator mutator(seed, false);
    for (int i = 0; i < iterations; ++i) {
        const bytes input = mutator.mutate(seeds[mutator.below(static_cast<uint32_t>(seeds.size()))], seeds);
        const int r = readOnce(read, input, peerVersion, fault);
        if (r == 2) {
            ADD_FAILURE() << what << " " << fault << " on " << quoted(input);
            return counts;
        }
        (r == 0 ? counts.accepted : counts.refused)++;
    }
    // Mutations keep many inputs well formed and break many others: a reader that accepts
    // none of them refuses good input too, and one that refuses none takes broken input for
    // good (either way the run tested less than it seems).
    EXPECT_GT(counts.accepted, 0) << what << ": every one of " << iterations << " mutated inputs was refused";
    EXPECT_GT(counts.refused, 0) << what << ": every one of " << iterations << " mutated inputs was accepted";
    return counts;
}

// The bytes a writer puts into a memory stream.
inline bytes written(const std::function<void(gmemoryStream&)>& write, uint32_t peerVersion = gstream::ownVersion) {
    gmemoryStream s;
    s.setPeerVersion(peerVersion);
    write(s);
    s.flush();
    return s.bytes();
}

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace robust
