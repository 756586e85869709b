"""Token counter speed against the reference tokenizer (tiktoken's
encode_ordinary with the same rank file), measured in the same run:

- throughput on at least 10 MB of mixed source code and prose, and on
  Chinese text (goals: at least 10x and 3x the reference);
- a fresh process's import plus first count, time and memory (goals:
  within 2 ms and under 5 MB more resident memory), next to the reference's;
- single 1 MB pieces (long words of random letters, a repeated word, a run
  of dashes, base64 letters), and a 1 MB base64 blob, each counted alone
  (goal: under 50 ms each).

    python3 benchmarks/tokens.py [MEGABYTES]

Needs tiktoken (requirements-test.txt). Counts are checked equal before
anything is timed.
"""

import base64
import glob
import os
import random
import subprocess
import sys
import sysconfig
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


# ---- Measurements --------------------------------------------------------

def best_time(fn, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def throughput(name, text, enc, rounds=5):
    ours = count_tokens(text)
    ref = max(1, len(enc.encode_ordinary(text)))
    if ours != ref:
        sys.exit(f"{name}: count {ours} differs from the reference's {ref}")
    mb = len(text.encode()) / 1e6
    t_ours = best_time(lambda: count_tokens(text), rounds)
    t_ref = best_time(lambda: enc.encode_ordinary(text), 3)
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


def main():
    megabytes = float(sys.argv[1]) if len(sys.argv) > 1 else 10.5
    rng = random.Random(20240611)
    enc = reference_encoding()

    mixed = code_and_prose(int(megabytes * 1e6), rng)
    chinese = chinese_text(int(max(2.0, megabytes / 4) * 1e6), rng)
    r_mixed = throughput("mixed code and prose", mixed, enc)
    r_chinese = throughput("Chinese", chinese, enc)

    if sys.platform.startswith("linux"):
        t_ours, m_ours = startup(OURS_STARTUP)
        t_ref, m_ref = startup(REF_STARTUP)
        print(f"import + first count: ours {t_ours * 1e3:.2f} ms, +{m_ours / 1e6:.1f} MB; "
              f"reference {t_ref * 1e3:.1f} ms, +{m_ref / 1e6:.1f} MB; "
              f"time ratio {t_ref / t_ours:.0f}x")

    worst = 0.0
    for name, text in long_pieces(1_000_000, rng).items():
        t = best_time(lambda: count_tokens(text), 3)
        worst = max(worst, t)
        print(f"1 MB {name}: {t * 1e3:.1f} ms ({count_tokens(text)} tokens)")

    print(f"ratios: mixed {r_mixed:.1f}x (goal >= 10), Chinese {r_chinese:.1f}x (goal >= 3)")
    if sys.platform.startswith("linux"):
        print(f"startup: {t_ours * 1e3:.2f} ms (goal <= 2), +{m_ours / 1e6:.1f} MB (goal < 5)")
    print(f"slowest 1 MB piece: {worst * 1e3:.1f} ms (goal < 50)")


if __name__ == "__main__":
    main()
