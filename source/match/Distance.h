#pragma once
// The distance between a target one-shot and a render: what the search
// minimises. It listens as a producer compares two drum hits:
//
//   - Onsets aligned: each sound is taken from its own onset (the first
//     sample within 30 dB of its peak), so leading silence does not count.
//   - Loudness normalised: levels are in dB relative to the sound's loudest
//     43 ms frame, so overall gain does not count.
//   - Levels over time and frequency at four resolutions (5.3, 11, 43 and
//     171 ms windows at 48 kHz, the sizes scaled to the rate): the attack in
//     octave bands, the body in half- and third-octave bands, the tail in
//     sixth-octave bands. Bands are wide and frames smoothed over their
//     neighbours, so that a band's level is a statistic of a noise rather
//     than one noise frame; and a difference counts only beyond what two
//     noises' levels differ by in that band (its degrees of freedom say how
//     much), so two renders of the same settings with different noise seeds
//     come out nearly equal.
//   - The level envelope over the whole length down to -60 dB, with every
//     frame counting alike, so a hit that dies too soon or rings too long
//     is far even where it is quiet.
//   - The pitch track of the body (the strongest partial from 25 Hz to
//     1.5 kHz in the long frames, every frame within 30 dB of the loudest
//     counting alike), in semitones, weighed by how tonal the target is, so
//     a wrong tune or pitch sweep is far.
//   - The sweep: the mean log-frequency of the partials from 20 Hz to
//     1.5 kHz in the 43 ms frames of the first 250 ms, in semitones, weighed
//     by tonality as the pitch is: it follows a kick's or tom's pitch sweep,
//     which is over before the pitch track's second frame.
//
// The distance is a mean level difference in units of 10 dB (0.1 is about
// 1 dB on average), plus the pitch term at 0.3 per semitone and the sweep
// term at 0.03 per semitone. Zero for
// identical sounds; it does not depend on the order of frames computed in
// parallel, and equal inputs give bit-identical results.
//
// Threads: any. FFTW plans are made once per size under a mutex and then
// executed from any thread.

#include <memory>
#include <vector>

namespace kvmatch
{

struct Target;
struct Layout; // band tables and frame counts for one rate and length

// The features of one sound on one layout.
struct Features
{
    std::shared_ptr<const Layout> layout;
    std::vector<std::vector<float>> cells; // per resolution: frames x bands, dB re the loudest frame
    std::vector<float> envelope;           // dB per 21 ms frame (43 ms window), floored at -60
    std::vector<float> pitch;              // log2 Hz of the body's strongest partial per long frame
    std::vector<float> pitchWeight;        // how much each long frame's pitch counts (0: none)
    std::vector<float> sweep;              // mean log2 Hz of the low partials per 43 ms frame, first 250 ms
    std::vector<float> sweepWeight;        // how much each of those frames counts (0: none)
    float tonality = 0.0f;                 // 0 (noise) .. 1 (clear partials); read from the target
    int onset = 0;                         // sample of the onset in the analysed signal
    double seconds = 0.0;                  // the length compared after the onset
};

// The features of a prepared target, on a layout made for its rate and
// length: from its onset to its end and a quarter as long again (at least
// 50 ms, at most 4 s in all) of silence after it, so that a candidate that
// rings on after the target has ended is heard doing so.
Features analyseTarget(const Target& target);

// The features of another sound (a render at the target's rate) on the
// target's layout: the same length after its own onset, padded with silence.
Features analyseLike(const std::vector<float>& samples, const Features& target);

// The parts of a distance, each already weighed; total is their sum.
struct DistanceParts
{
    float attack, body, tail, longTail; // the four resolutions, shortest first
    float envelope;
    float pitch;
    float sweep;
    float total;
};
DistanceParts distanceParts(const Features& target, const Features& candidate);
float distance(const Features& target, const Features& candidate);

// Convenience for tests and figures: a target against a sound at its rate.
float distance(const Target& target, const std::vector<float>& samples);

// Index of the first sample within 30 dB of the peak (0 for silence).
int findOnset(const std::vector<float>& samples);

} // namespace kvmatch
