#!/usr/bin/env python3
"""Writes the model registry and a C++ file embedding it.

The one shipped entry lists every file of the speech model folder given
(nested paths too) with its size and SHA-256; its revision is the SHA-1 of
that manifest, so a changed model is a new revision.
usage: gen_registry.py <model folder> <registry.toml> <registry_text.cpp>
"""
import hashlib
import os
import sys

BUNDLED_KEY = "parakeet-tdt-0.6b-v3-8bit"
# key, display name, tier, default, shipped
ENTRIES = [
    ("parakeet-tdt-0.6b-v3-8bit", "Parakeet TDT 0.6B v3 (8-bit)", "balanced", True, True),
    ("parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B v3", "balanced", False, False),
    ("qwen3-asr-1.7b-8bit", "Qwen3-ASR 1.7B (8-bit)", "accurate", False, True),
    ("cohere-transcribe-mlx-8bit", "Cohere Transcribe (8-bit)", "accurate", False, False),
    ("cohere-transcribe-mlx-fp16", "Cohere Transcribe (fp16)", "accurate", False, False),
    ("whisper-large-v3-turbo", "Whisper Large v3 Turbo", "accurate", False, False),
    ("whisper-large-v3", "Whisper Large v3", "accurate", False, False),
    ("parakeet-tdt_ctc-110m", "Parakeet TDT-CTC 110M", "fast", False, False),
    ("qwen2.5-1.5b-instruct-4bit", "Qwen2.5 1.5B Instruct (4-bit)", "llm", False, False),
    ("gemma-4-e4b-it-8bit", "Gemma 4 E4B Instruct (8-bit)", "llm", False, False),
    ("gemma-4-e2b-it-4bit", "Gemma 4 E2B Instruct (4-bit)", "llm", False, False),
    ("qwen3-forced-aligner-0.6b-8bit", "Qwen3 Forced Aligner 0.6B (8-bit)", "aligner", False, False),
]


def manifest(folder):
    files = []
    for root, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(root, name)
            rel = os.path.relpath(full, folder).replace(os.sep, "/")
            with open(full, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            files.append((rel, os.path.getsize(full), digest))
    files.sort()
    return files


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def registry(files):
    revision = hashlib.sha1("".join(f"{p}\t{s}\t{d}\n" for p, s, d in files).encode()).hexdigest()
    filler = "0" * 40
    out = ["schema_version = 2", "",
           "[sources.corvale]", 'url = ""', 'template = "{url}/{repo_id}/{revision}/{path}"', "",
           "[sources.hub]", 'url = ""', 'template = "{url}/{repo_id}/resolve/{revision}/{path}"', ""]
    for key, display_name, tier, default, shipped in ENTRIES:
        bundled = key == BUNDLED_KEY
        out += ["[[model]]", f"key = {quote(key)}", f"tier = {quote(tier)}",
                f"default = {str(default).lower()}", f"display_name = {quote(display_name)}",
                f"repo_id = {quote('brindor/' + key)}",
                f"revision = {quote(revision if bundled else filler)}",
                f"shipped = {str(shipped).lower()}", f"bundled = {str(bundled).lower()}",
                'sources = ["corvale", "hub"]']
        if bundled:
            out.append(f"approx_disk_mb = {sum(s for _, s, _ in files) // 1000000}")
            for path, size, digest in files:
                out += ["", "[[model.files]]", f"path = {quote(path)}", f"size = {size}", f"sha256 = {quote(digest)}"]
        out.append("")
    return "\n".join(out)


def main():
    folder, toml_out, cpp_out = sys.argv[1:4]
    text = registry(manifest(folder))
    with open(toml_out, "w", encoding="utf-8") as f:
        f.write(text)
    with open(cpp_out, "w", encoding="utf-8") as f:
        f.write('#include "models/registry_text.h"\n\nnamespace brindor::models {\n\n'
                'std::string_view registry_text() {\n  static constexpr char kText[] = R"brindor_registry(')
        f.write(text)
        f.write(')brindor_registry";\n  return {kText, sizeof(kText) - 1};\n}\n\n}  // namespace brindor::models\n')


if __name__ == "__main__":
    main()
