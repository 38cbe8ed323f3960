"""Builds a vocabulary request body from its pieces, independently of the
program, and prints it as compact JSON with sorted keys.

Input (a JSON file): {"system_prompt", "about", "terms", "rules", "rejected_terms",
"rejected_pairs", "snippets", "earlier", "fresh"}; the last two are lists of texts.
"""
import json
import sys


def section(name, lines, description):
    out = ["<" + name + ">"]
    if description:
        out.append(description)
    out.append("\n".join(lines) if lines else "(none)")
    out.append("</" + name + ">")
    return "\n".join(out)


def context_block(p):
    sections = [
        section("dictionary_terms", p["terms"], ""),
        section("correction_rules", [h + " -> " + w for h, w in p["rules"]], ""),
        section("rejected", ["term: " + t for t in p["rejected_terms"]] +
                ["pair: " + h + " -> " + m for h, m in p["rejected_pairs"]],
                "The person dismissed these; do not propose them again."),
        section("diff_candidates", [],
                "Pairs a word-diff of the person's own edits produced. Give a verdict on any you have an opinion on."),
        section("snippet_triggers", [t if not l.strip() else t + " (label: " + l + ")" for t, l in p["snippets"]],
                "Spoken triggers the person already saved. The text each one types is not shown."),
    ]
    block = "\n\n".join(sections)
    return p["about"] + "\n\n" + block if p["about"] else block


def line(tid, text):
    text = text.replace("</transcript>", "</ transcript>").replace("</earlier_transcripts>", "</ earlier_transcripts>")
    return '<transcript id="' + tid + '">' + text + "</transcript>"


def user_text(earlier, fresh):
    lines = []
    if earlier:
        lines.append("Earlier transcripts, reviewed before, shown so you know the person's usual words and names and "
                     "can confirm something you see again in the new transcripts; you may cite their ids too.")
        lines.append("<earlier_transcripts>")
        lines += [line("o-%04d" % (i + 1), t) for i, t in enumerate(earlier)]
        lines.append("</earlier_transcripts>")
    lines.append("Batch 1 of 1. Transcripts in time order:")
    lines += [line("t-%04d" % (i + 1), t) for i, t in enumerate(fresh)]
    lines.append("Return the JSON object for this batch.")
    return "\n".join(lines)


def obj(props):
    return {"additionalProperties": False, "properties": props, "required": sorted(props), "type": "object"}


def schema():
    s, n = {"type": "string"}, {"type": "number"}
    sl = {"items": s, "type": "array"}
    arr = lambda item: {"items": item, "type": "array"}
    return obj({
        "dictionary_pairs": arr(obj({"confidence": n, "evidence_ids": sl, "heard": s, "meant": s, "reason": s,
                                     "source": {"enum": ["missed_by_diff", "diff_candidate"], "type": "string"},
                                     "verdict": {"enum": ["add", "keep", "reject", "reword"], "type": "string"}})),
        "dictionary_terms": arr(obj({"confidence": n, "evidence_ids": sl, "heard_forms": sl, "reason": s, "term": s})),
        "format_rules": arr(obj({"after": s, "before": s, "confidence": n, "evidence_ids": sl, "reason": s, "rule": s})),
        "other_observations": arr(obj({"evidence_ids": sl, "note": s})),
        "schema": {"enum": ["cloud-learner-spike/2"], "type": "string"},
        "snippet_candidates": arr(obj({"confidence": n, "evidence_ids": sl, "reason": s, "text": s, "trigger": s})),
    })


def main():
    p = json.load(open(sys.argv[1], encoding="utf-8"))
    if sys.argv[2:] == ["schema"]:
        sys.stdout.write(json.dumps(schema(), separators=(",", ":"), sort_keys=True, ensure_ascii=False))
        return
    body = {
        "max_tokens": 12000,
        "messages": [{"content": user_text(p["earlier"], p["fresh"]), "role": "user"}],
        "model": "claude-sonnet-5-5",
        "output_config": {"effort": "high", "format": {"schema": schema(), "type": "json_schema"}},
        "system": [{"text": p["system_prompt"], "type": "text"},
                   {"cache_control": {"type": "ephemeral"}, "text": context_block(p), "type": "text"}],
        "thinking": {"type": "adaptive"},
    }
    sys.stdout.write(json.dumps(body, separators=(",", ":"), sort_keys=True, ensure_ascii=False))


main()
