#!/usr/bin/python3
"""Trains the learned first guess of the match (source/match/LearnedGuess.h).

  train.py --data-tool BUILD/tools/guess/korvane_guess_data --work DIR
           [--recipe full|tiny] [--out-cpp FILE] [--out-bin FILE]
  train.py --check --data-tool ... --work DIR --tiny-bin FILE --shipped FILE

Renders its own data with korvane_guess_data (fixed seed), then trains per
instrument a small network in NumPy (float64, fixed seed, plain Adam):
standardised features -> two ReLU layers -> HEADS proposals of the searched
positions (through a logistic) and a score per head. Winner takes all: each
example teaches the head that is nearest to it (and the others a little, so
that no head is left unused), and the scores learn which head that is.
Different settings can sound alike, and one head would learn their average.

--out-cpp writes the weights as C++ (source/match/GuessWeights.cpp), with
the recipe and its hash in the header; --out-bin writes them as float32 (for
the reproducibility test). --check runs the tiny recipe, compares its weights
with --tiny-bin, and checks that --shipped was made by this recipe (its
recorded hash is the hash of this script, the data tool and the features).

Prints, per instrument, the validation error of the positions (mean squared,
on the 10 % of rows held out of training) of the head the scores pick, of the
best head, of the nearest neighbour in feature space among the training rows
and of always guessing the mean: the network earns its place only by beating
the neighbour and the mean.
"""

import argparse
import hashlib
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INSTS = ["kick", "snare", "clap", "tom", "chat", "ohat"]

RECIPES = {
    # What `make train` ships.
    "full": dict(insts=INSTS, rows=8000, data_seed=20250101, seconds=4.25, seed=7, hidden=128, heads=6,
                 epochs=60, batch=128, lr=1e-3, spread=0.05, score_weight=0.1, validation=0.1),
    # A run of seconds, for the test that the recipe still makes what it made.
    "tiny": dict(insts=["kick"], rows=48, data_seed=20250101, seconds=0.6, seed=7, hidden=8, heads=2,
                 epochs=3, batch=16, lr=1e-3, spread=0.05, score_weight=0.1, validation=0.1),
}

# The files whose change makes the shipped weights stale.
RECIPE_FILES = ["tools/guess/train.py", "tools/guess/guess_data.cpp", "source/match/GuessFeatures.cpp",
                "source/match/GuessFeatures.h"]


def recipe_hash():
    h = hashlib.sha256()
    for name in RECIPE_FILES:
        with open(os.path.join(ROOT, name), "rb") as f:
            h.update(name.encode() + b"\0" + f.read() + b"\0")
    return h.hexdigest()[:16]


def make_data(tool, work, r):
    os.makedirs(work, exist_ok=True)
    subprocess.run([tool, "--out", work, "--count", str(r["rows"]), "--seed", str(r["data_seed"]),
                    "--inst", ",".join(r["insts"]), "--seconds", str(r["seconds"])], check=True,
                   stdout=subprocess.DEVNULL)


def load(work, inst):
    raw = np.fromfile(os.path.join(work, inst + ".f32"), dtype="<f4")
    rows, features, positions = (int(v) for v in raw[:3].view("<i4"))
    table = raw[3:].reshape(rows, features + positions).astype(np.float64)
    return table[:, :features], table[:, features:]


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def forward(p, x, heads, positions):
    h1 = np.maximum(x @ p["w1"].T + p["b1"], 0.0)
    h2 = np.maximum(h1 @ p["w2"].T + p["b2"], 0.0)
    y = h2 @ p["w3"].T + p["b3"]
    proposals = sigmoid(y[:, :heads * positions].reshape(-1, heads, positions))
    scores = y[:, heads * positions:]
    return h1, h2, proposals, scores


def train_one(x, y, r, rng):
    n, features = x.shape
    positions = y.shape[1]
    heads, hidden = r["heads"], r["hidden"]
    outputs = heads * positions + heads
    p = {
        "w1": rng.normal(0.0, np.sqrt(2.0 / features), (hidden, features)), "b1": np.zeros(hidden),
        "w2": rng.normal(0.0, np.sqrt(2.0 / hidden), (hidden, hidden)), "b2": np.zeros(hidden),
        "w3": rng.normal(0.0, np.sqrt(1.0 / hidden), (outputs, hidden)), "b3": np.zeros(outputs),
    }
    m = {k: np.zeros_like(v) for k, v in p.items()}
    v = {k: np.zeros_like(v) for k, v in p.items()}
    b1, b2, eps, step = 0.9, 0.999, 1e-8, 0
    for _ in range(r["epochs"]):
        order = rng.permutation(n)
        for start in range(0, n, r["batch"]):
            idx = order[start:start + r["batch"]]
            xb, yb = x[idx], y[idx]
            bn = len(idx)
            h1, h2, prop, scores = forward(p, xb, heads, positions)
            err = prop - yb[:, None, :]                      # bn x heads x positions
            per_head = (err ** 2).mean(axis=2)               # bn x heads
            winner = per_head.argmin(axis=1)
            weight = np.full((bn, heads), r["spread"] / heads)
            weight[np.arange(bn), winner] += 1.0
            # d loss / d proposal logits
            dprop = (weight[:, :, None] * 2.0 * err / positions) * prop * (1.0 - prop) / bn
            # scores: softmax cross-entropy towards the winner
            s = scores - scores.max(axis=1, keepdims=True)
            soft = np.exp(s)
            soft /= soft.sum(axis=1, keepdims=True)
            dscore = soft.copy()
            dscore[np.arange(bn), winner] -= 1.0
            dscore *= r["score_weight"] / bn
            dy = np.concatenate([dprop.reshape(bn, -1), dscore], axis=1)
            g = {"w3": dy.T @ h2, "b3": dy.sum(axis=0)}
            dh2 = (dy @ p["w3"]) * (h2 > 0.0)
            g["w2"], g["b2"] = dh2.T @ h1, dh2.sum(axis=0)
            dh1 = (dh2 @ p["w2"]) * (h1 > 0.0)
            g["w1"], g["b1"] = dh1.T @ xb, dh1.sum(axis=0)
            step += 1
            for k in p:
                m[k] = b1 * m[k] + (1.0 - b1) * g[k]
                v[k] = b2 * v[k] + (1.0 - b2) * g[k] ** 2
                mh = m[k] / (1.0 - b1 ** step)
                vh = v[k] / (1.0 - b2 ** step)
                p[k] -= r["lr"] * mh / (np.sqrt(vh) + eps)
    return p


def train(work, r, report=True):
    models = {}
    for inst in r["insts"]:
        x, y = load(work, inst)
        n = len(x)
        held = max(1, int(round(r["validation"] * n)))
        xt, yt, xv, yv = x[:n - held], y[:n - held], x[n - held:], y[n - held:]
        mean = xt.mean(axis=0)
        scale = 1.0 / np.maximum(xt.std(axis=0), 1e-3)
        rng = np.random.default_rng(r["seed"] + INSTS.index(inst))
        p = train_one((xt - mean) * scale, yt, r, rng)
        models[inst] = dict(mean=mean, scale=scale, **p, positions=y.shape[1])
        if report:
            _, _, prop, scores = forward(p, (xv - mean) * scale, r["heads"], y.shape[1])
            per_head = ((prop - yv[:, None, :]) ** 2).mean(axis=2)
            picked = per_head[np.arange(len(xv)), scores.argmax(axis=1)].mean()
            best = per_head.min(axis=1).mean()
            a, b = (xv - mean) * scale, (xt - mean) * scale
            d = (a ** 2).sum(1)[:, None] - 2.0 * a @ b.T + (b ** 2).sum(1)[None, :]
            neighbour = ((yt[d.argmin(axis=1)] - yv) ** 2).mean()
            average = ((yt.mean(axis=0) - yv) ** 2).mean()
            print(f"{inst}: validation mse (of {len(xv)} rows): picked head {picked:.4f}, best of "
                  f"{r['heads']} heads {best:.4f}, nearest training row {neighbour:.4f}, mean {average:.4f}")
    return models


ORDER = ["mean", "scale", "w1", "b1", "w2", "b2", "w3", "b3"]


def write_bin(models, r, path):
    with open(path, "wb") as f:
        for inst in r["insts"]:
            for k in ORDER:
                f.write(models[inst][k].astype("<f4").tobytes())


def write_cpp(models, r, name, path):
    lines = ["// Generated by tools/guess/train.py (`make train`); do not edit.",
             "// The learned guess's networks (see LearnedGuess.h), one per instrument.",
             f"// recipe: {name}: " + ", ".join(f"{k} {v}" for k, v in r.items() if k != "insts"),
             f"// recipe hash: {recipe_hash()}",
             "", '#include "LearnedGuess.h"', "", "namespace kvmatch", "{", "", "namespace", "{", ""]
    for inst in r["insts"]:
        for k in ORDER:
            values = models[inst][k].astype(np.float32).ravel()
            lines.append(f"const float {inst}_{k}[] = {{")
            for i in range(0, len(values), 8):
                lines.append("    " + ", ".join(f"{float(v):.9g}f" for v in values[i:i + 8]) + ",")
            lines.append("};")
    lines += ["", "} // namespace", "", "extern const GuessModel kGuessModels[kv::kNumInsts] = {"]
    for inst in INSTS:
        if inst in models:
            mo = models[inst]
            refs = ", ".join(f"{inst}_{k}" for k in ORDER)
            lines.append(f"    {{ {len(mo['mean'])}, {r['hidden']}, {r['heads']}, {mo['positions']}, {refs} }},")
        else:
            lines.append("    {},")
    lines += ["};", "", "} // namespace kvmatch", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data-tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--recipe", default="full", choices=sorted(RECIPES))
    ap.add_argument("--out-cpp")
    ap.add_argument("--out-bin")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--tiny-bin")
    ap.add_argument("--shipped")
    ap.add_argument("--reuse-data", action="store_true", help="train on the data already in --work")
    a = ap.parse_args()

    if a.check:
        r = RECIPES["tiny"]
        make_data(a.data_tool, a.work, r)
        models = train(a.work, r, report=False)
        made = os.path.join(a.work, "tiny.bin")
        write_bin(models, r, made)
        want = np.fromfile(a.tiny_bin, dtype="<f4")
        got = np.fromfile(made, dtype="<f4")
        ok = True
        # Equal up to float32 rounding: another BLAS may sum in another order.
        if want.shape != got.shape or not np.allclose(got, want, rtol=1e-4, atol=1e-6):
            print(f"train.py: the tiny recipe no longer makes {a.tiny_bin} "
                  f"(max difference {np.abs(got - want).max() if want.shape == got.shape else 'shape'}); run make train")
            ok = False
        with open(a.shipped) as f:
            head = f.read(2000)
        if f"// recipe hash: {recipe_hash()}" not in head:
            print(f"train.py: {a.shipped} was not made by the present recipe (hash {recipe_hash()}); run make train")
            ok = False
        print("train.py: check", "passed" if ok else "FAILED")
        return 0 if ok else 1

    r = RECIPES[a.recipe]
    if not a.reuse_data:
        make_data(a.data_tool, a.work, r)
    models = train(a.work, r)
    if a.out_bin:
        write_bin(models, r, a.out_bin)
    if a.out_cpp:
        write_cpp(models, r, a.recipe, a.out_cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
