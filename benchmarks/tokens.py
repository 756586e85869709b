"""Token counter speed against the reference tokenizer (tiktoken's
encode_ordinary with the same rank file) and against the fastest exact
counters on PyPI (gigatoken, fastokens, toktok-rs), all measured in the same
run on one processor:

- throughput on six kinds of text: mixed English prose and code (12 MB),
  real Chinese (the Chinese message catalogues on this machine), random Han
  with punctuation, a 10 MB one-line base64 blob, minified JSON with spaces
  and non-ASCII text in its strings, and one repeated letter. Fresh text
  only: each counter first counts a text of the same kind, then is timed on
  texts it has not seen, one per round, the counters taking turns within a
  round (some peers keep pieces across calls, and timing the same text twice
  would time their cache). Each counter's median round; ours as a ratio to
  the reference and to each peer;
- short texts: the time of one call on a 20-letter one-piece text, the same
  text again and again and distinct texts;
- a fresh process's import plus first count, time and memory (goals:
  within 2 ms and under 5 MB more resident memory), next to the reference's;
- single 1 MB pieces (long words of random letters, a repeated word, a run
  of dashes, base64 letters), and a 1 MB base64 blob, each counted alone
  (goal: under 50 ms of processor time each);
- growth with size: texts and single pieces of each kind at 1, 10 and
  100 MB, counted alone (processor time per MB should stay flat), and the
  memory a count of the 100 MB ones takes beyond the text (goal: a small
  multiple of the text at most).

Times are processor time (of the whole process for the throughput race, of
the calling thread for counts timed alone), which other programs taking
turns on the machine do not stretch. The race runs single-threaded: the
process is bound to one processor and the peers are asked for one thread.

    python3 benchmarks/tokens.py [--rounds N] [--no-growth] [--only NAME]

--only races only the kinds of text whose name holds NAME ("Chinese", say)
and stops there.

Needs tiktoken (requirements-test.txt). The peers are measured when they
are installed (pip install gigatoken fastokens toktok-rs, in an environment
of the benchmark's own: they are no dependency of the project) and left out
with a note otherwise. Every count is checked against the reference's.
"""

import base64
import glob
import json
import os
import random
import statistics
import struct
import subprocess
import sys
import sysconfig
import tempfile
import time

os.environ.setdefault("RAYON_NUM_THREADS", "1")  # the peers' thread pools, before import

import quarnet

HERE = os.path.dirname(os.path.abspath(__file__))
RANK_FILE = os.path.join(HERE, "..", "engine", "src", "tokenizer", "cl100k_base.tiktoken")
PATTERN = (r"""'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+|"""
           r""" ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s""")

count_tokens = quarnet.engine.py_count_tokens


def reference_encoding():
    import tiktoken
    from tiktoken.load import load_tiktoken_bpe

    return tiktoken.Encoding(name="cl100k_reference", pat_str=PATTERN,
                             mergeable_ranks=load_tiktoken_bpe(RANK_FILE), special_tokens={})


# ---- Corpora -------------------------------------------------------------

PROSE = [
    "The quick brown fox jumps over the lazy dog while the committee reviews "
    "the quarterly report, which, as everyone agreed, wasn't nearly finished.",
    "Les enfants jouaient dans le jardin pendant que leurs parents préparaient "
    "le dîner ; l'été s'annonçait long et chaud.",
    "Die Übersetzung des Handbuchs dauerte länger als geplant, weil niemand die "
    "Fachbegriffe kannte.",
    "Он открыл окно, и в комнату ворвался холодный осенний ветер.",
    "Η γλώσσα είναι ζωντανός οργανισμός που αλλάζει με τον χρόνο.",
    "東京の空は朝から曇っていたが、午後には晴れ間が見えた。",
    "서울의 지하철은 빠르고 깨끗해서 많은 사람들이 이용한다.",
    "الكتابة بالعربية تبدأ من اليمين إلى اليسار وتستخدم حروفاً متصلة.",
    "हिंदी भाषा देवनागरी लिपि में लिखी जाती है और इसके कई रूप हैं।",
    "Emoji in chat: 👍🏽 🎉 👨‍👩‍👧‍👦 ❤️ — and a few symbols: ©®™ ±×÷ ≤≥≠.",
]

CHINESE_WORDS = (
    "我们 你们 他们 今天 明天 昨天 时间 工作 学习 生活 问题 发展 经济 社会 国家 政府 "
    "人民 历史 文化 科学 技术 教育 研究 方法 系统 数据 信息 网络 计算机 程序 软件 "
    "设计 开发 测试 用户 服务 产品 市场 公司 企业 管理 组织 团队 项目 计划 目标 "
    "结果 影响 变化 环境 自然 城市 农村 地区 世界 中国 北京 上海 广州 深圳 天气 "
    "春天 夏天 秋天 冬天 山水 河流 大海 森林 草原 花园 朋友 家人 孩子 老师 学生 "
    "医生 工程师 作者 读者 书籍 文章 故事 小说 诗歌 音乐 电影 艺术 语言 文字 思想 "
    "理论 实践 经验 能力 知识 智慧 美丽 重要 简单 复杂 快速 缓慢 安全 危险 "
    "开始 结束 继续 改变 提高 增加 减少 解决 讨论 分析 理解 认为 希望 需要 可以 "
    "应该 已经 正在 非常 特别 一直 总是 经常 有时 虽然 但是 因为 所以 如果 然后 "
    "而且 或者 并且 通过 关于 对于 根据 按照 之间 之后 之前 以及 这个 那个 什么 "
    "怎么 为什么 哪里 谁 多少 一些 许多 所有 每个 其他 自己 大家 越来越 不断 努力"
).split()
CHINESE_PUNCT = ["，", "，", "，", "。", "；", "：", "？", "！", "、", "\n"]


def chinese_text(size, rng):
    out, total = [], 0
    while total < size:
        words = rng.choices(CHINESE_WORDS, k=rng.randint(3, 14))
        piece = "".join(words) + rng.choice(CHINESE_PUNCT)
        if rng.random() < 0.05:
            piece += f"{rng.randint(1, 2030)}年"
        out.append(piece)
        total += len(piece.encode())
    return "".join(out)


def source_files():
    """Python and C sources of this interpreter's standard library and
    headers (not of installed packages, which vary) and the system's C
    headers, each at most 256 KB, in a fixed order."""
    stdlib = sysconfig.get_paths()["stdlib"]
    include = sysconfig.get_paths()["include"]
    files = sorted(glob.glob(os.path.join(stdlib, "**", "*.py"), recursive=True))
    files = [f for f in files if "site-packages" not in f and "dist-packages" not in f]
    for folder in (include, "/usr/include"):
        files += sorted(glob.glob(os.path.join(folder, "**", "*.h"), recursive=True))
    return [f for f in files if os.path.isfile(f) and os.path.getsize(f) <= 256_000]


def english_paragraphs():
    """Paragraphs of English prose: the language reference's topics that
    ship with the interpreter for help()."""
    try:
        from pydoc_data.topics import topics
    except ImportError:
        return [PROSE[0]]
    paragraphs = []
    for text in topics.values():
        paragraphs += [" ".join(p.split()) for p in text.split("\n\n") if len(p.split()) >= 12]
    return paragraphs or [PROSE[0]]


def code_and_prose_texts(count, size, rng):
    """`count` texts of about `size` bytes, each of source files that no
    other text holds, with English paragraphs between them (about one byte
    of prose to five of code)."""
    files = source_files()
    rng.shuffle(files)
    paragraphs = english_paragraphs()
    texts = []
    for _ in range(count):
        out, total = [], 0
        while total < size and files:
            path = files.pop()
            try:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
            except (OSError, UnicodeDecodeError):
                continue
            prose = "\n\n".join(rng.choices(paragraphs, k=max(1, len(text) // 3000)))
            out += [text, "\n", prose, "\n\n"]
            total += len(text.encode()) + len(prose.encode()) + 3
        texts.append("".join(out))
    return texts


def code_and_prose(size, rng):
    return code_and_prose_texts(1, size, rng)[0]


def catalog_strings(path):
    """The translated texts of a compiled message catalogue."""
    with open(path, "rb") as f:
        data = f.read()
    order = "<" if data[:4] == b"\xde\x12\x04\x95" else ">"
    n, _, translations = struct.unpack(order + "3I", data[8:20])
    out = []
    for i in range(n):
        length, offset = struct.unpack(order + "2I", data[translations + 8 * i:translations + 8 * i + 8])
        try:
            out.append(data[offset:offset + length].decode())
        except UnicodeDecodeError:
            pass
    return out


def real_chinese_texts(count, rng):
    """`count` texts of real Chinese, split from the translations of the
    Chinese message catalogues on this machine (programs' messages, with the
    odd ASCII option or placeholder); generated Chinese text when there are
    too few."""
    strings = []
    for folder in ("zh_CN", "zh_TW", "zh_HK", "zh_SG"):
        for path in sorted(glob.glob(f"/usr/share/locale/{folder}/LC_MESSAGES/*.mo")):
            try:
                strings += [s for s in catalog_strings(path) if s]
            except (OSError, struct.error):
                continue
    rng.shuffle(strings)
    total = sum(len(s.encode()) for s in strings)
    if total < count * 200_000:
        return [chinese_text(1_000_000, rng) for _ in range(count)], "generated Chinese"
    texts, current, size = [], [], 0
    for s in strings:
        current.append(s)
        size += len(s.encode())
        if size >= total // count and len(texts) < count - 1:
            texts.append("\n".join(current))
            current, size = [], 0
    texts.append("\n".join(current))
    return texts, "real Chinese"


def long_pieces(size, rng):
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    b64 = base64.b64encode(rng.randbytes(size)).decode()
    return {
        "one long word": "".join(rng.choices(letters, k=size)),
        "lowercase word": "".join(rng.choices(letters[:26], k=size)),
        "word of a and b": "".join(rng.choices("ab", k=size)),
        "word of a to f": "".join(rng.choices("abcdef", k=size)),
        "repeated word": ("Donaudampfschifffahrtsgesellschaft" * (size // 34 + 1))[:size],
        "run of dashes": "-" * size,
        "base64 letters": "".join(c for c in b64 if c.isalpha())[:size],
        "base64 blob": b64[:size],
        "Cyrillic word": "".join(rng.choices("абвгдежзийклмнопрстуфхцчшщъыьэюя", k=size // 2)),
    }


def base64_line(size, rng):
    """One line of base64, as pasted from a file or a data URL."""
    return base64.b64encode(rng.randbytes(size * 3 // 4)).decode()[:size]


def han_characters(size, rng):
    """Han characters drawn at random from the unified ideographs U+4E00 to
    U+9EFF, about size bytes of UTF-8 (three bytes each), built as UTF-16."""
    count = size // 3
    units = bytearray(2 * count)
    units[0::2] = rng.randbytes(count)  # low byte: any
    high = bytes(0x4E + b * 0x51 // 256 for b in range(256))
    units[1::2] = rng.randbytes(count).translate(high)  # high byte: 0x4E..0x9E
    return units.decode("utf-16-le")


HAN_PUNCT = "，，，。、；：？！"


def random_han(size, rng):
    """Random Han characters in runs of 4 to 30 between punctuation marks:
    no word repeats, so most pieces are merged byte pair by byte pair."""
    han = han_characters(size, rng)
    out, pos = [], 0
    while pos < len(han):
        k = rng.randint(4, 30)
        out += [han[pos:pos + k], rng.choice(HAN_PUNCT)]
        pos += k + 1  # the mark takes the place of a character
    return "".join(out)


JSON_KEYS = ["id", "name", "type", "status", "created_at", "updated_at", "url", "email",
             "enabled", "count", "price", "tags", "owner", "items", "parent_id", "version"]


def json_value(rng, depth):
    kind = rng.random()
    if kind < 0.25:
        return rng.randint(0, 10 ** rng.randint(1, 12))
    if kind < 0.35:
        return round(rng.uniform(-1000, 1000), rng.randint(1, 6))
    if kind < 0.45:
        return rng.choice([True, False, None])
    if kind < 0.55:
        return "%08x-%04x-%04x-%012x" % (rng.getrandbits(32), rng.getrandbits(16),
                                         rng.getrandbits(16), rng.getrandbits(48))
    if kind < 0.6:
        return f"https://example.com/{rng.choice(JSON_KEYS)}/{rng.getrandbits(40):x}?page={rng.randint(1, 99)}"
    if kind < 0.8 or depth > 2:
        letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-"
        return "".join(rng.choices(letters, k=rng.randint(2, 24)))
    if kind < 0.9:
        return [json_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    return json_record(rng, depth + 1)


def json_record(rng, depth=0):
    return {rng.choice(JSON_KEYS) + (str(rng.randint(0, 9)) if rng.random() < 0.3 else ""):
            json_value(rng, depth) for _ in range(rng.randint(2, 8))}


def minified_json(size, rng):
    """An array of random records written without any white space."""
    out, total = [], 0
    while total < size:
        record = json.dumps(json_record(rng), separators=(",", ":"))
        out.append(record)
        total += len(record) + 1
    return "[" + ",".join(out) + "]"


PROSE_WORDS = " ".join(PROSE).split()


def json_text_value(rng, depth):
    """A value as json_value gives, or (often) a text of words in several
    scripts, as in names, titles and messages."""
    if rng.random() < 0.35:
        return " ".join(rng.choices(PROSE_WORDS, k=rng.randint(1, 12)))
    return json_value(rng, depth)


def minified_json_with_text(size, rng):
    """An array of random records without white space between tokens, whose
    strings hold spaces and non-ASCII text, written as UTF-8 (not escaped)."""
    out, total = [], 0
    while total < size:
        record = {rng.choice(JSON_KEYS): json_text_value(rng, 0) for _ in range(rng.randint(2, 8))}
        text = json.dumps(record, separators=(",", ":"), ensure_ascii=False)
        out.append(text)
        total += len(text.encode()) + 1
    return "[" + ",".join(out) + "]"


def repeated_letters(count, size):
    """`count` texts of one letter repeated, a different letter in each."""
    return ["bacdefghij"[i % 10] * size for i in range(count)]


# ---- Measurements --------------------------------------------------------

def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def best_cpu_time(fn, rounds):
    """Best processor time of the calling thread."""
    best = float("inf")
    for _ in range(rounds):
        start = time.thread_time()
        fn()
        best = min(best, time.thread_time() - start)
    return best


# ---- The race on fresh text ----------------------------------------------

def peers():
    """The counters raced against ours, by name: the reference first, then
    each peer that is installed (a note for each that is not)."""
    enc = reference_encoding()
    counters = {"reference": lambda text: len(enc.encode_ordinary(text))}
    notes = []
    try:
        import gigatoken

        giga = gigatoken.Tokenizer.from_tiktoken(os.path.realpath(RANK_FILE))
        counters["gigatoken"] = lambda text: len(giga.encode(text))
    except ImportError:
        notes.append("gigatoken not installed")
    try:
        import fastokens

        fast = fastokens.Tokenizer.from_tiktoken(os.path.realpath(RANK_FILE), encoding="cl100k_base")
        counters["fastokens"] = lambda text: len(fast.encode_ordinary(text))
    except ImportError:
        notes.append("fastokens not installed")
    try:
        import toktok

        if not hasattr(toktok, "batch_count"):
            raise ImportError  # the unrelated word splitter of the same name
        counters["toktok-rs"] = lambda text: toktok.batch_count([text], "cl100k_base", threads=1)[0]
    except ImportError:
        notes.append("toktok-rs not installed")
    return counters, notes


def race(name, texts, counters):
    """Counts texts[0] with every counter (the warm-up, and the check that
    each is exact), then times each counter on texts[1:], one text a round,
    in a turn that rotates from round to round, each on a copy of its own.
    Returns the median MB/s of each counter that stayed exact."""
    ours = {"ours": count_tokens}
    runners = {**ours, **counters}
    expected = max(1, counters["reference"](texts[0]))
    for lib, count in list(runners.items()):
        if lib != "reference" and max(1, count(texts[0])) != expected:
            print(f"  {name}: {lib} counts {count(texts[0])}, the reference {expected}: left out")
            if lib == "ours":
                sys.exit(1)
            del runners[lib]
    speeds = {lib: [] for lib in runners}
    order = list(runners)
    for r, text in enumerate(texts[1:]):
        mb = len(text.encode()) / 1e6
        counts = {}
        for lib in order[r % len(order):] + order[:r % len(order)]:
            # A str of its own: the UTF-8 form that a counter asks of a str
            # stays with it, and the next counter would find it made.
            own = text.encode().decode()
            start = time.process_time()
            counts[lib] = max(1, runners[lib](own))
            speeds[lib].append(mb / max(time.process_time() - start, 1e-9))
        wrong = [lib for lib, c in counts.items() if c != counts["reference"]]
        if "ours" in wrong:
            sys.exit(f"{name}: our count {counts['ours']} differs from the reference's {counts['reference']}")
        for lib in wrong:
            print(f"  {name}: {lib} counts {counts[lib]}, the reference {counts['reference']}: left out")
            del runners[lib], speeds[lib]
            order.remove(lib)
    return {lib: statistics.median(v) for lib, v in speeds.items()}


def race_corpora(counters, rounds, rng, only=None):
    """The six kinds of text (those whose name holds `only`, when given),
    each as rounds + 1 texts: (name, MB, speeds)."""
    results = []

    def run(name, make):
        if only is not None and only not in name:
            return
        texts = make()
        speeds = race(name, texts, counters)
        mb = statistics.median(len(t.encode()) for t in texts[1:]) / 1e6
        results.append((name, mb, speeds))
        line = ", ".join(f"{lib} {v:.0f}" for lib, v in speeds.items())
        print(f"{name} ({mb:.1f} MB a text): MB/s {line}", flush=True)

    n = rounds + 1
    run("mixed English prose and code", lambda: code_and_prose_texts(n, 12_000_000, rng))
    chinese, kind = real_chinese_texts(n, rng)
    run(kind, lambda: chinese)
    run("random Han with punctuation", lambda: [random_han(2_000_000, rng) for _ in range(n)])
    run("one-line base64", lambda: [base64_line(10_000_000, rng) for _ in range(n)])
    run("minified JSON with text", lambda: [minified_json_with_text(4_000_000, rng) for _ in range(n)])
    run("one repeated letter", lambda: repeated_letters(n, 10_000_000))
    return results


def print_race(results, libs):
    """A table of MB/s with ours as a ratio to each other counter."""
    peers_ = [lib for lib in libs if lib not in ("ours", "reference")]
    header = f"{'corpus':32} {'reference':>10} {'ours':>13}" + "".join(f" {p:>16}" for p in peers_)
    print(header)
    for name, mb, speeds in results:
        ref = speeds["reference"]
        line = f"{name:32} {ref:>10.0f} {speeds['ours']:>6.0f} ({speeds['ours'] / ref:4.1f}x)"
        for p in peers_:
            line += f" {speeds[p]:>7.0f} ({speeds[p] / ref:4.1f}x)" if p in speeds else f" {'-':>16}"
        print(line)
    print("ours over each (above 1: ours is faster):")
    for name, mb, speeds in results:
        print(f"  {name}: " + ", ".join(f"{lib} {speeds['ours'] / v:.2f}x"
                                        for lib, v in speeds.items() if lib != "ours"))


def short_texts(counters, rng, calls=20_000):
    """Time of one call on a one-piece text of 20 letters: the same text
    every call, then a different text every call. Best of five rounds."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    same = ["".join(rng.choices(letters, k=20))] * calls
    fresh = ["".join(rng.choices(letters, k=20)) for _ in range(5 * calls)]
    runners = {"ours": count_tokens, **counters}
    for kind, texts in (("the same text", same), ("distinct texts", fresh)):
        figures = {}
        for lib, count in runners.items():
            best = float("inf")
            for r in range(5):
                batch = texts[r * calls:(r + 1) * calls] if kind == "distinct texts" else texts
                start = time.perf_counter()
                for t in batch:
                    count(t)
                best = min(best, (time.perf_counter() - start) / calls)
            figures[lib] = best
        print(f"20-letter one-piece text, {kind}: " +
              ", ".join(f"{lib} {t * 1e6:.2f} us" for lib, t in figures.items()))


STARTUP = r"""
import os, sys, time
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
before = rss()
start = time.perf_counter()
{body}
elapsed = time.perf_counter() - start
print(elapsed, rss() - before)
"""

OURS_STARTUP = "import quarnet\nquarnet.engine.py_count_tokens('hello world')"
REF_STARTUP = f"""import tiktoken
from tiktoken.load import load_tiktoken_bpe
enc = tiktoken.Encoding(name="r", pat_str={PATTERN!r},
                        mergeable_ranks=load_tiktoken_bpe({RANK_FILE!r}), special_tokens={{}})
enc.encode_ordinary('hello world')"""


def startup(body, runs=7):
    """Best time and median memory growth of a fresh process's first count."""
    times, mems = [], []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", STARTUP.replace("{body}", body)],
                             capture_output=True, text=True, check=True)
        t, m = out.stdout.split()
        times.append(float(t))
        mems.append(int(m))
    return min(times), sorted(mems)[len(mems) // 2]


def letters_piece(size, rng):
    """One piece of base64 letters (digits, '+' and '/' left out)."""
    b64 = base64.b64encode(rng.randbytes(size)).translate(None, b"0123456789+/")
    return b64[:size].decode()


def symbols_piece(size, rng):
    """One piece of the punctuation of minified JSON, in random order."""
    table = bytes(b'{}[]":,'[b % 7] for b in range(256))
    return rng.randbytes(size).translate(table).decode()


GROWTH = {
    "base64 line": base64_line,
    "random Han with punctuation": random_han,
    "minified JSON": minified_json,
    "piece of base64 letters": letters_piece,
    "piece of Han characters": han_characters,
    "piece of JSON punctuation": symbols_piece,
}

PEAK = r"""
import sys, quarnet
def status(field):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) * 1024 for l in f if l.startswith(field + ":"))
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
quarnet.engine.py_count_tokens(text)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # resets the peak resident size
before = status("VmRSS")
quarnet.engine.py_count_tokens(text)
print(status("VmHWM") - before)
"""


def count_peak_memory(text):
    """Resident memory a count of `text` takes at its peak in a fresh
    process, beyond the str itself (so including the copies of the text
    that the module makes on the way to the counter)."""
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt") as f:
        f.write(text)
        f.flush()
        out = subprocess.run([sys.executable, "-c", PEAK, f.name],
                             capture_output=True, text=True, check=True)
    return int(out.stdout)


def growth(rng):
    """Processor time per MB at 1, 10 and 100 MB of each kind (flat when the
    count is linear), and the peak memory of the 100 MB count beyond that of a text
    of the same size made of words that are tokens (which needs no memory
    but the copies of the text)."""
    worst_slope, worst_memory = 0.0, 0.0
    copies = count_peak_memory("a " * 50_000_000) if sys.platform.startswith("linux") else 0
    for name, make in GROWTH.items():
        figures = []
        for mb in (1, 10, 100):
            text = make(mb * 1_000_000, rng)
            t = best_cpu_time(lambda: count_tokens(text), 3 if mb < 100 else 2)
            figures.append(t / mb)
        size = len(text.encode())
        memory = count_peak_memory(text) - copies if sys.platform.startswith("linux") else 0
        del text
        slope = figures[-1] / figures[0]
        worst_slope = max(worst_slope, slope)
        worst_memory = max(worst_memory, memory / size)
        print(f"{name}: " + ", ".join(f"{mb} MB {t * 1e3:.1f} ms/MB"
                                      for mb, t in zip((1, 10, 100), figures))
              + f"; 100 MB over 1 MB {slope:.2f}; peak memory of the count "
              f"{max(0, memory) / 1e6:.0f} MB ({max(0, memory) / size:.2f}x the text)")
    return worst_slope, worst_memory


def main():
    rounds = 3
    if "--rounds" in sys.argv:
        rounds = int(sys.argv[sys.argv.index("--rounds") + 1])
    rng = random.Random(20240611)
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    counters, notes = peers()
    print("single-threaded: one processor, the peers asked for one thread"
          + "".join(f"; {n}" for n in notes))

    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
    results = race_corpora(counters, rounds, rng, only)
    print_race(results, ["ours", *counters])
    if only is not None:
        return
    short_texts(counters, rng)
    del counters

    if sys.platform.startswith("linux"):
        t_ours, m_ours = startup(OURS_STARTUP)
        t_ref, m_ref = startup(REF_STARTUP)
        print(f"import + first count: ours {t_ours * 1e3:.2f} ms, +{m_ours / 1e6:.1f} MB; "
              f"reference {t_ref * 1e3:.1f} ms, +{m_ref / 1e6:.1f} MB; "
              f"time ratio {t_ref / t_ours:.0f}x")

    worst = 0.0
    for name, text in long_pieces(1_000_000, rng).items():
        t = best_cpu_time(lambda: count_tokens(text), 3)
        worst = max(worst, t)
        print(f"1 MB {name}: {t * 1e3:.1f} ms ({count_tokens(text)} tokens)")

    if "--no-growth" not in sys.argv:
        slope, memory = growth(rng)

    if sys.platform.startswith("linux"):
        print(f"startup: {t_ours * 1e3:.2f} ms (goal <= 2), +{m_ours / 1e6:.1f} MB (goal < 5)")
    print(f"slowest 1 MB piece: {worst * 1e3:.1f} ms (goal < 50)")
    if "--no-growth" not in sys.argv:
        print(f"growth: time per MB at 100 MB over 1 MB at most {slope:.2f} (goal: about 1), "
              f"peak memory at most {memory:.2f}x the text (goal: a small multiple)")


if __name__ == "__main__":
    main()
