"""What a GCC torture test asks of the harness that runs it: its DejaGnu
directives (dg-options, dg-additional-options, dg-skip-if,
dg-require-effective-target, dg-require-stack-size, ...) and, in
execute/ieee, its .x file. Each is judged for this target: 32-bit
big-endian PowerPC, newlib with libgloss's simulator support, run on a
simulator with an 8 MiB stack.
"""
import fnmatch
import re

TARGET = "powerpc-unknown-eabisim"

# Effective targets these tests name, as they hold here. hard_float depends
# on the configuration; anything not listed counts as not satisfied.
EFFECTIVE_TARGETS = {
    "int32plus": True, "int32": True, "ilp32": True, "ptr32plus": True, "size32plus": True,
    "longlong64": True, "double64": True, "double64plus": True, "large_double": True,
    "label_values": True, "alloca": True, "trampolines": True, "indirect_jumps": True,
    "nonlocal_goto": True, "untyped_assembly": True, "return_address": True, "unwrapped": True,
    "stdint_types": True, "c99_runtime": True, "fileio": True, "signal": True,
    "int128": False, "lp64": False, "mmap": False, "dfp": False, "fpic": False, "freestanding": False,
    "newlib_nano_io": False, "vxworks_kernel": False, "ia32": False, "coldfire_fpu": False,
    "ti_c67x": False,
}
STACK_BYTES = 8 << 20


class Selector:
    """DejaGnu's target selectors: a list of triplet patterns and effective
    targets (any matches), or an expression with !, && and ||."""

    def __init__(self, hard_float):
        self.hard_float = hard_float

    def atom(self, word):
        if "-" in word and ("*" in word or word.count("-") >= 2):
            return fnmatch.fnmatchcase(TARGET, word)
        if word == "hard_float":
            return self.hard_float
        return EFFECTIVE_TARGETS.get(word, False)

    def holds(self, tokens):
        if not any(t in ("!", "&&", "||") for t in tokens):
            return any(self.holds(t) if isinstance(t, list) else self.atom(t) for t in tokens)
        return self._or(list(tokens))

    def _or(self, toks):
        value = self._and(toks)
        while toks and toks[0] == "||":
            toks.pop(0)
            value = self._and(toks) or value
        return value

    def _and(self, toks):
        value = self._not(toks)
        while toks and toks[0] == "&&":
            toks.pop(0)
            value = self._not(toks) and value
        return value

    def _not(self, toks):
        t = toks.pop(0)
        if t == "!":
            return not self._not(toks)
        return self.holds(t) if isinstance(t, list) else self.atom(t)


def tcl_words(text):
    """Splits Tcl-like text into words: {braced} lists become nested lists,
    "quoted" strings stay strings."""
    pos = 0
    out = []
    stack = [out]
    while pos < len(text):
        c = text[pos]
        if c.isspace():
            pos += 1
        elif c == "{":
            stack[-1].append([])
            stack.append(stack[-1][-1])
            pos += 1
        elif c == "}":
            if len(stack) > 1:
                stack.pop()
            pos += 1
        elif c == '"':
            end = text.find('"', pos + 1)
            end = len(text) if end < 0 else end
            stack[-1].append(text[pos + 1:end])
            pos = end + 1
        else:
            m = re.match(r'[^\s{}"]+', text[pos:])
            stack[-1].append(m.group(0))
            pos += len(m.group(0))
    return out


def flatten(words):
    out = []
    for w in words:
        out.extend(flatten(w) if isinstance(w, list) else w.split())
    return out


def directives(source):
    """Every { dg-... } in the file, as its list of words."""
    found = []
    for m in re.finditer(r"\{\s*(dg-[a-z-]+)", source):
        depth, pos = 0, m.start()
        while pos < len(source):
            if source[pos] == "{":
                depth += 1
            elif source[pos] == "}":
                depth -= 1
                if depth == 0:
                    break
            pos += 1
        words = tcl_words(source[m.start() + 1:pos])
        if words and isinstance(words[0], str):
            found.append(words)
    return found


def options_match(patterns, flags):
    return any(fnmatch.fnmatchcase(f, p) for p in flatten(patterns) for f in flags)


class Plan:
    """How one test is built in one configuration, or why it is skipped."""

    def __init__(self):
        self.skip = None
        self.options = None  # dg-options: replaces the default flags
        self.additional = []


def plan_test(source, level_flags, hard_float, default_flags, x_file=None):
    sel = Selector(hard_float)
    plan = Plan()
    for words in directives(source):
        name, args = words[0], words[1:]
        target_ok = True
        if len(args) >= 2 and isinstance(args[1], list) and args[1] and args[1][0] == "target":
            target_ok = sel.holds(args[1][1:])
        if name == "dg-options" and target_ok and args:
            plan.options = flatten([args[0]])
        elif name == "dg-additional-options" and target_ok and args:
            plan.additional += flatten([args[0]])
        elif name == "dg-require-effective-target" and args:
            want = args[0] if isinstance(args[0], str) else None
            if want and not sel.holds([want]):
                plan.skip = "requires " + want
        elif name == "dg-require-stack-size" and args:
            try:
                need = eval(args[0], {"__builtins__": {}})  # arithmetic of integers only
            except Exception:
                need = 0
            if need > STACK_BYTES:
                plan.skip = "requires a stack of %d bytes" % need
        elif name == "dg-skip-if" and len(args) >= 2:
            targets = args[1] if isinstance(args[1], list) else [args[1]]
            include = args[2] if len(args) > 2 else ["*"]
            exclude = args[3] if len(args) > 3 else [""]
            include = include if isinstance(include, list) else [include]
            exclude = exclude if isinstance(exclude, list) else [exclude]
            flags = level_flags + (plan.options or default_flags) + plan.additional
            inc = not flatten(include) or "*" in flatten(include) or options_match(include, flags)
            exc = bool(flatten(exclude)) and options_match(exclude, flags)
            if sel.holds(targets) and inc and not exc:
                comment = args[0] if isinstance(args[0], str) else ""
                plan.skip = "dg-skip-if: " + (comment or " ".join(flatten(targets)))
    if x_file is not None:
        x_skip, x_flags = judge_x_file(x_file, sel)
        plan.additional += x_flags
        if x_skip:
            plan.skip = "skipped by its .x file"
    return plan


def judge_x_file(text, sel):
    """An ieee .x file is Tcl: `lappend additional_flags "-f..."` adds a flag,
    `return 1` skips the test; `if` blocks count where their condition
    (istarget, check_effective_target_*) holds here."""
    text = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
    flags = []

    def condition(words):
        expr = " ".join(flatten(words))
        expr = re.sub(r'\[istarget\s+"?([^"\]\s]+)"?\]', lambda m: str(fnmatch.fnmatchcase(TARGET, m.group(1))), expr)
        expr = re.sub(r"\[check_effective_target_(\w+)\]", lambda m: str(sel.atom(m.group(1))), expr)
        expr = expr.replace("&&", " and ").replace("||", " or ").replace("!", " not ")
        try:
            return bool(eval(expr, {"__builtins__": {}}, {"True": True, "False": False}))
        except Exception:
            return False

    def run(words):
        k = 0
        while k < len(words):
            w = words[k]
            if w == "if" and k + 2 < len(words):
                cond, body = words[k + 1], words[k + 2]
                if condition(cond if isinstance(cond, list) else [cond]):
                    r = run(body if isinstance(body, list) else [])
                    if r is not None:
                        return r
                k += 3
            elif w == "lappend" and k + 2 < len(words) and words[k + 1] == "additional_flags":
                flags.extend(str(words[k + 2]).split())
                k += 3
            elif w == "return" and k + 1 < len(words):
                return words[k + 1] == "1"
            else:
                k += 1
        return None

    # [istarget ...] and [check_...] are bracketed: each becomes one word.
    brackets = []

    def hide(m):
        brackets.append(m.group(0))
        return " \x02%d " % (len(brackets) - 1)

    words = tcl_words(re.sub(r"\[[^\]]*\]", hide, text))

    def restore(ws):
        return [restore(w) if isinstance(w, list) else re.sub(r"\x02(\d+)", lambda m: brackets[int(m.group(1))], w)
                for w in ws]

    return bool(run(restore(words))), flags
