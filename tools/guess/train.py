#!/usr/bin/python3
"""Trains the learned first guess of the match (source/match/LearnedGuess.h).

  train.py --data-tool BUILD/tools/guess/korvane_guess_data --work DIR
           [--recipe full|tiny] --out FILE [--reuse-data]
  train.py --check --data-tool ... --work DIR --tiny-bin FILE --shipped FILE

Renders its own data with korvane_guess_data (fixed seed), then trains per
instrument a small network in NumPy (float64, fixed seed, plain Adam):
standardised features -> two ReLU layers -> HEADS proposals of the searched
positions (through a logistic) and a score per head. Winner takes all: each
example teaches the head that is nearest to it (and the others a little, so
that no head is left unused), and the scores learn which head that is.
Different settings can sound alike, and one head would learn their average.

--out writes the weights file (source/match/weights/guess.bin, which the
library embeds): a line of text with the recipe and its hash, then the
arrays (see write_weights). --check runs the tiny recipe, compares its
weights with --tiny-bin, and checks that --shipped was made by this recipe
(its recorded hash is the hash of this script, the data tool and the
features).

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
MAGIC = "korvane-guess-weights 1"


def write_weights(models, r, name, path):
    """The weights file: one line of text (what it is, the recipe, its hash),
    then per instrument six little-endian int32 (instrument index, features,
    hidden, heads, positions, 0) and the arrays of ORDER as float32."""
    recipe = " ".join(f"{k}={v}" for k, v in r.items() if k != "insts")
    header = f"{MAGIC} recipe={name} {recipe} hash={recipe_hash()}\n"
    blob = bytearray(header.encode())
    for inst in r["insts"]:
        mo = models[inst]
        blob += np.array([INSTS.index(inst), len(mo["mean"]), r["hidden"], r["heads"], mo["positions"], 0],
                         dtype="<i4").tobytes()
        for k in ORDER:
            blob += mo[k].astype("<f4").tobytes()
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(bytes(blob))
    os.replace(tmp, path)


def read_weights(path):
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end].decode()
    if not header.startswith(MAGIC):
        raise ValueError(f"{path} is not a weights file")
    return header, np.frombuffer(data[end + 1:], dtype="<f4")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data-tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--recipe", default="full", choices=sorted(RECIPES))
    ap.add_argument("--out", help="the weights file to write")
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
        write_weights(models, r, "tiny", made)
        _, want = read_weights(a.tiny_bin)
        _, got = read_weights(made)
        ok = True
        # Equal up to float32 rounding: another BLAS may sum in another order.
        if want.shape != got.shape or not np.allclose(got, want, rtol=1e-4, atol=1e-6):
            print(f"train.py: the tiny recipe no longer makes {a.tiny_bin} "
                  f"(max difference {np.abs(got - want).max() if want.shape == got.shape else 'shape'}); run make train")
            ok = False
        head, _ = read_weights(a.shipped)
        if not head.endswith(f" hash={recipe_hash()}"):
            print(f"train.py: {a.shipped} was not made by the present recipe (hash {recipe_hash()}); run make train")
            ok = False
        print("train.py: check", "passed" if ok else "FAILED")
        return 0 if ok else 1

    r = RECIPES[a.recipe]
    if not a.reuse_data:
        make_data(a.data_tool, a.work, r)
    models = train(a.work, r)
    write_weights(models, r, a.recipe, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
