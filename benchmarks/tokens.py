"""Token counter speed against the reference tokenizer (tiktoken's
encode_ordinary with the same rank file), measured in the same run, the two
timed in alternation and each taking its best round, so that load on the
machine weighs on both alike:

- throughput on at least 10 MB of mixed source code and prose, on Chinese
  text (goals: at least 10x and 3x the reference), and on texts without
  spaces whose pieces are rarely tokens: a 10 MB one-line base64 blob,
  random Han characters with punctuation (no word repeats) and minified
  JSON (goals: base64 at least 20x, random Han at least 6x);
- a fresh process's import plus first count, time and memory (goals:
  within 2 ms and under 5 MB more resident memory), next to the reference's;
- single 1 MB pieces (long words of random letters, a repeated word, a run
  of dashes, base64 letters), and a 1 MB base64 blob, each counted alone
  (goal: under 50 ms of processor time each);
- growth with size: texts and single pieces of each kind at 1, 10 and
  100 MB, counted alone (processor time per MB should stay flat), and the
  memory a count of the 100 MB ones takes beyond the text (goal: a small
  multiple of the text at most).

Times counted alone are the calling thread's processor time, which other
programs taking turns on the machine do not stretch.

    python3 benchmarks/tokens.py [MEGABYTES] [--no-growth]

Needs tiktoken (requirements-test.txt). Counts are checked equal before
anything is timed.
"""

import base64
import glob
import json
import os
import random
import subprocess
import sys
import sysconfig
import tempfile
import time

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


def code_and_prose(size, rng):
    """Python and C sources of this interpreter's standard library and
    headers (not of installed packages, which vary), interleaved with prose
    in several scripts."""
    stdlib = sysconfig.get_paths()["stdlib"]
    include = sysconfig.get_paths()["include"]
    files = sorted(glob.glob(os.path.join(stdlib, "**", "*.py"), recursive=True))
    files = [f for f in files if "site-packages" not in f and "dist-packages" not in f]
    files += sorted(glob.glob(os.path.join(include, "**", "*.h"), recursive=True))
    rng.shuffle(files)
    out, total = [], 0
    for path in files:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            continue
        prose = " ".join(rng.choices(PROSE, k=max(1, len(text) // 600)))
        out += [text, "\n", prose, "\n\n"]
        total += len(text.encode()) + len(prose.encode()) + 3
        if total >= size:
            break
    return "".join(out)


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


def throughput(name, text, enc, rounds=5):
    """Ratio of the reference's best time to ours, the two timed in turn."""
    ours = count_tokens(text)
    ref = max(1, len(enc.encode_ordinary(text)))
    if ours != ref:
        sys.exit(f"{name}: count {ours} differs from the reference's {ref}")
    mb = len(text.encode()) / 1e6
    t_ours = t_ref = float("inf")
    for _ in range(rounds):
        t_ours = min(t_ours, timed(lambda: count_tokens(text)))
        t_ref = min(t_ref, timed(lambda: enc.encode_ordinary(text)))
    ratio = t_ref / t_ours
    print(f"{name}: {mb:.1f} MB, {ours} tokens; ours {mb / t_ours:.1f} MB/s, "
          f"reference {mb / t_ref:.1f} MB/s; ratio {ratio:.1f}x")
    return ratio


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
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    megabytes = float(args[0]) if args else 10.5
    rng = random.Random(20240611)
    enc = reference_encoding()

    corpora = {
        "mixed code and prose": code_and_prose(int(megabytes * 1e6), rng),
        "Chinese": chinese_text(int(max(2.0, megabytes / 4) * 1e6), rng),
        "base64 line": base64_line(10_000_000, rng),
        "random Han with punctuation": random_han(int(max(2.0, megabytes / 4) * 1e6), rng),
        "minified JSON": minified_json(int(max(2.0, megabytes / 2) * 1e6), rng),
    }
    ratios = {name: throughput(name, text, enc) for name, text in corpora.items()}
    del corpora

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

    goals = {"mixed code and prose": 10, "Chinese": 3, "base64 line": 20,
             "random Han with punctuation": 6}
    print("ratios: " + ", ".join(f"{name} {r:.1f}x" + (f" (goal >= {goals[name]})" if name in goals else "")
                                 for name, r in ratios.items()))
    if sys.platform.startswith("linux"):
        print(f"startup: {t_ours * 1e3:.2f} ms (goal <= 2), +{m_ours / 1e6:.1f} MB (goal < 5)")
    print(f"slowest 1 MB piece: {worst * 1e3:.1f} ms (goal < 50)")
    if "--no-growth" not in sys.argv:
        print(f"growth: time per MB at 100 MB over 1 MB at most {slope:.2f} (goal: about 1), "
              f"peak memory at most {memory:.2f}x the text (goal: a small multiple)")


if __name__ == "__main__":
    main()
