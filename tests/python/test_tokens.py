"""py_count_tokens: the number of cl100k_base tokens of a text in ordinary
mode, at least 1, checked against the reference tokenizer (the `reference`
fixture): every Unicode scalar value in several contexts, a varied corpus,
long single pieces, long texts encoded a slice at a time, and a seeded
random fuzz."""

import base64
import inspect
import json
import random

import pytest

import quarnet
from conftest import RANK_FILE

count_tokens = quarnet.engine.py_count_tokens


def mismatches(texts, reference):
    return [(t, count_tokens(t), reference(t)) for t in texts if count_tokens(t) != reference(t)]


SCALARS = [chr(cp) for cp in range(0x110000) if not 0xD800 <= cp <= 0xDFFF]

CONTEXTS = {
    "alone": lambda c: c,
    "between letters": lambda c: "a" + c + "b",
    "tripled after a space": lambda c: " " + c * 3,
    "before digits": lambda c: c + "123",
    "after digits": lambda c: "12" + c + "a",
    "after a slash": lambda c: "/" + c + "b",
    "after an apostrophe": lambda c: "'" + c,
    "apostrophe then e": lambda c: "'" + c + "e",
    "apostrophe, l, then it": lambda c: "'l" + c,
    "after a line feed, before a space": lambda c: "\n" + c + " ",
}


@pytest.mark.parametrize("context", CONTEXTS.values(), ids=CONTEXTS.keys())
def test_every_scalar_value_in_context(context, reference):
    bad = mismatches((context(c) for c in SCALARS), reference)
    assert bad == [], f"{len(bad)} mismatches, first: {bad[:5]}"


CORPUS = {
    "empty": "",
    "python": 'def greet(name: str) -> str:\n    """Say hi."""\n    return f"Hello, {name}!"\n\n'
              'if __name__ == "__main__":\n\tprint(greet("world"))  # done\n',
    "c": '#include <stdio.h>\nint main(void) {\n  for (int i = 0; i < 10; ++i) printf("%d\\n", i);\n'
         '  return 0;\n}\n',
    "rust": 'fn main() {\n    let v: Vec<u64> = (1..=100).map(|x| x * x).collect();\n'
            '    println!("{:?}", v.iter().sum::<u64>());\n}\n',
    "javascript": "const f = async (x) => { await fetch(`/api/${x}?q=1&r=2`); return x ?? null; };\n",
    "sql and shell": "SELECT id, name FROM users WHERE age >= 18 ORDER BY name;\n"
                     "ls -la | grep -v '^d' && echo \"$HOME\" >> ~/.log 2>&1\n",
    "diff": "diff --git a/x.py b/x.py\n--- a/x.py\n+++ b/x.py\n@@ -1,3 +1,4 @@\n-old line\n+new line\n",
    "english": "It's the developers' job; they'll say we've done what's right, I'm sure.",
    "french and german": "L'été dernier, nous sommes allés à Zürich. Über die Brücke gehen Fußgänger.",
    "russian and greek": "Съешь же ещё этих мягких французских булок. Ξεσκεπάζω την ψυχοφθόρα βδελυγμία.",
    "chinese": "我们今天学习自然语言处理。这个模型，能够理解中文吗？当然可以！",
    "japanese": "東京都は日本の首都です。カタカナとひらがな、そして漢字ーー全部。",
    "korean": "한국어 문장을 토큰으로 나눕니다. 띄어쓰기도 중요합니다.",
    "arabic and hebrew": "مرحبا بالعالم، هذا نص عربي. שלום עולם, זה טקסט בעברית.",
    "hindi and thai": "नमस्ते दुनिया, यह हिंदी है। สวัสดีชาวโลก นี่คือภาษาไทย",
    "emoji and joiners": "👍🏽 family: 👨‍👩‍👧‍👦, flag: 🇫🇷, heart: ❤️, keycap: 1️⃣, 🏳️‍🌈 ok",
    "whitespace runs": "a  b\t\tc\r\n\r\nd \n \n e\u0085f\u2028g\u2029h\u00a0\u00a0i\u3000j\x1c\x1dk\x1e\x1f   ",
    "trailing spaces and breaks": "end  \n  ",
    "only white space": " \t\n\r\n \u00a0 ",
    "crlf after symbols": "x = 1;\r\n}\r\n\r\n  // done\r\n",
    "contractions in both cases": "'S 's 'T 't 'D 'd 'M 'm 'LL 'll 'Ll 'VE 've 'vE 'RE 're 'ſ 'ſt 'K",
    "apostrophes around words": "'hello' ''quoted'' rock'n'roll o'clock can't won't 's 'x",
    "combining marks": "e\u0301 a\u0308\u0323 Z\u0351\u0368\u0306a\u0311l\u0334g\u0315o \u0915\u094d\u0937",
    "long digit runs": "1234567890" * 5 + " ٠١٢٣٤٥٦٧٨٩ ²³½ Ⅻ 3.14159e-10",
    "special token texts": "<|endoftext|> <|fim_prefix|><|fim_middle|><|fim_suffix|><|endofprompt|>",
    "urls and paths": "https://example.com/a/b?c=d&e=f#g /usr/local/lib/python3.11/site-packages",
    "base64": "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6+/==",
    "mixed scripts in one word": "helloПриветこんにちは世界abc123def",
}


@pytest.mark.parametrize("text", CORPUS.values(), ids=CORPUS.keys())
def test_corpus(text, reference):
    assert count_tokens(text) == reference(text)


def test_empty_text_and_special_token_texts(reference):
    assert count_tokens("") == 1
    # The end-of-text marker is ordinary text: several tokens, not one.
    assert count_tokens("<|endoftext|>") == reference("<|endoftext|>") > 1


def random_han(rng, k):
    return "".join(chr(rng.randint(0x4E00, 0x9FFF)) for _ in range(k))


def minified_json(rng, records):
    def value(depth):
        kind = rng.random()
        if kind < 0.3:
            return rng.randint(-10 ** 12, 10 ** 12)
        if kind < 0.4:
            return rng.uniform(-1e6, 1e6)
        if kind < 0.5:
            return rng.choice([True, False, None])
        if kind < 0.8 or depth > 2:
            return "".join(rng.choices("abcdefXYZ0123456789_-./:", k=rng.randint(1, 30)))
        if kind < 0.9:
            return [value(depth + 1) for _ in range(rng.randint(0, 4))]
        return {f"k{rng.randint(0, 99)}": value(depth + 1) for _ in range(rng.randint(1, 4))}

    return json.dumps([value(0) for _ in range(records)], separators=(",", ":"))


def long_pieces():
    rng = random.Random(5)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return {
        "dashes": "-" * 200_000,
        "one letter": "a" * 100_001,
        "random letters": "".join(rng.choices(letters, k=200_000)),
        "random a and b": "".join(rng.choices("ab", k=200_000)),
        "repeated word": "Donaudampfschifffahrt" * 5000,
        "chinese without punctuation": "".join(rng.choices("我们今天学习自然语言处理中文字符测试", k=50_000)),
        "symbols": "".join(rng.choices("=-*#~!?", k=100_000)),
        "spaces then a word": " " * 100_000 + "word",
        "base64": base64.b64encode(rng.randbytes(150_000)).decode(),
        "random han": random_han(rng, 60_000),
        "random han with punctuation": "".join(random_han(rng, rng.randint(1, 40)) + rng.choice("，。、；：？！")
                                               for _ in range(4000)),
        "minified json": minified_json(rng, 5000),
    }


@pytest.mark.parametrize("text", long_pieces().values(), ids=long_pieces().keys())
def test_long_pieces(text, reference):
    assert count_tokens(text) == reference(text)


# A long str that is not ASCII is encoded and counted a slice of 16384
# characters at a time: pieces, and characters of every width, across the
# slices' ends.
SLICE = 16384


@pytest.mark.parametrize("unit", ["中", "é", "😀", " ", "a", "1", "\n", "\u00a0"])
@pytest.mark.parametrize("offset", [-2, -1, 0, 1])
def test_text_counted_in_slices(unit, offset, reference):
    rng = random.Random(unit + str(offset))
    filler = "".join(rng.choices("ab cé中文 \n😀x1,", k=SLICE + offset))
    texts = [filler + unit * 40 + "tail", unit * (3 * SLICE), filler + unit + filler + "\u4e2d" * SLICE]
    assert mismatches(texts, reference) == []


def piece_longer_than_held():
    """Texts whose one piece outgrows what is kept between slices (a
    megabyte): long runs of one byte, taken out a period at a time, after
    and before other characters; and pieces split where no token spans.
    (The reference fails on a megabyte of spaces: the engine's tests hold
    that case against the whole text's count.)"""
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    mb = 1 << 20
    return {
        "run of a letter": "é " + "a" * (mb + 300_001),
        "run of a letter between others": "é=" + "a" * (mb + 77_777) + "bcd efg",
        "random letters": "é " + "".join(rng.choices(letters, k=mb + 200_000)) + "!",
        "letters around a run": "é" + "".join(rng.choices(letters, k=500_000)) + "q" * 700_000
                                + "".join(rng.choices(letters, k=300_000)),
        "run of dashes then line breaks": "é\n" + "-" * (mb + 99_999) + "\n\nx",
        "run of line breaks": "é" + "\n" * (mb + 5) + "x",
        "Han without punctuation": "".join(rng.choices("我们今天学习自然语言处理中文字符测试", k=mb // 2)),
    }


@pytest.mark.parametrize("text", piece_longer_than_held().values(), ids=piece_longer_than_held().keys())
def test_piece_longer_than_held_between_slices(text, reference):
    assert count_tokens(text) == reference(text)


def test_lone_surrogate_in_a_later_slice_raises_the_whole_texts_error():
    text = "中" * (3 * SLICE) + "\ud800" + "x"
    with pytest.raises(UnicodeEncodeError) as raised:
        count_tokens(text)
    assert raised.value.start == 3 * SLICE


@pytest.mark.parametrize("alphabet", ["ab", "abc", "-=", "中文"])
def test_piece_lengths_around_powers_of_two(alphabet, reference):
    # Merging changes method with the piece length; the counts must not.
    rng = random.Random(alphabet)
    lengths = [2 ** k + d for k in range(1, 17) for d in (-1, 0, 1)]
    texts = ["".join(rng.choices(alphabet, k=n)) for n in lengths]
    assert mismatches(texts, reference) == []


# Printable ASCII without spaces (base64, hex, minified JSON) is counted 64
# bytes at a time from the byte pairs; small alphabets make pieces whose
# merge goes on past the pairs, and a space or a non-ASCII character now and
# then ends a window early.
PLAIN_ALPHABETS = [
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
    "0123456789abcdef",
    "abcdefghijklmnopqrstuvwxyz",
    "abcde",
    "ab1",
    "etaoinshr",
    "{}[]\":,.-_abc123",
    "!#$%&()*+,-./:;<=>?@[\\]^_`{|}~",
    "xX-_.9",
]


# ASCII with white space (code, prose, JSON with spaces) is split 64 bytes
# at a time from masks of the bytes' classes: runs of spaces and line
# breaks, line breaks after symbols, contractions and leading symbols, with
# a character that is not ASCII now and then.
TEXT_ALPHABETS = [
    "abc '\n",
    "aS' tdmlLvVeErR.",
    "x1 \t\n\r",
    "+-'  \n\nab",
    "{}\n    ;a_",
    "12345 ,.",
    " \x0b\x0c\r\n\tz",
    "'s'll've're 'S'LL",
    "\x01\x1f\x7f a",
    "the quick brown fox jumps over the lazy dog\n",
]


def window_texts(alphabets, inserts, count, seed):
    """Texts over one of the alphabets, a character of `inserts` put in now
    and then to end a window early."""
    rng = random.Random(seed)
    for _ in range(count):
        text = "".join(rng.choices(rng.choice(alphabets), k=rng.randint(60, 700)))
        if rng.random() < 0.3:
            cut = rng.randrange(len(text))
            text = text[:cut] + rng.choice(inserts) + text[cut:]
        yield text


@pytest.mark.parametrize("alphabets, inserts, seed", [
    (PLAIN_ALPHABETS, [" ", "'", "\n", "é", "中", "\t", "\x7f"], 7),
    (TEXT_ALPHABETS, ["é", "中", "\u00a0", "\u0085", "١"], 8),
], ids=["plain", "text"])
def test_ascii_windows(alphabets, inserts, seed, reference):
    assert mismatches(window_texts(alphabets, inserts, 20_000, seed), reference) == []


# Pieces whose merge joins a three- or four-byte token before the last of
# their pair merges, so that it parts from merging the pairs alone.
PAIRS_THEN_MORE = [
    'UPWTDefyo', 'McurtWs', 'IhqpetYohUwan', 'hdDbostTOjK', 'rHleNlXOADAuYiYvK',
    'mKosgMokCVzsvpferOLuOH', 'dBPodqLqiFu', 'sEQZYadWUxzcomJN', 'HainxQuVzI', 'uBeJuhowVZcf',
    '+rLieuw', 'kctmMEdhtCwxrwcinVvUveCBc', 'DeGohpIHexe', 'cpghtHncRTRG', 'karnrCtOZabZ',
    'WPQpoLzkuckrRubjfprXXd', '+ItryoGWTHEHE', 'zwKnCCHKYuIsoUGZKbeSZNgz', 'RicxuVgelpoWB',
    'ZTAoLigliskpNjwFbjKP', 'gWZFcodFKUFQD', 'ZIPdNMvhAbwwwaq', 'kLOlAPentuuQeRM', 'ksposjk',
    'wvKcnICKhvWpsYZMq', '/caQYdPiyzUcIxislSsrYALeEsiwo', 'vdiqudFlSQ', 'obDogyx', 'qWDmktinauaQA',
    'gbkYXBCorgwu', '+CychzYK', 'VypaiwpWrAJorIANGTetCw', 'pbbHyEKOlFOIenscuqDzTHvES', 'napek',
    'TSKPoir', 'WZHBUGXKHdC', 'sradr', 'txnuleG', 'ezdmnmcWOholku', 'OLLFnAvWGuEIYFos', '",[[],',
    '":"_-', '":[[[', '":[[],', '":[[],"-', '":[[],-', '":[[],{"', '-atsrP', '-eadc', '/affd',
    '/cedb', 'NystkvaCInpztB', 'SEROO', 'TeXSpeYxDOF', 'TpiejFnKgui', '_IAREL', 'aadda',
    'adiqbIiU', 'baccf', 'benvo',
]


# Windows of base64 where such a token comes before a later pair merge, or
# before the merge of a pair that ends its existence.
WINDOWS_THEN_MORE = [
    "Lieuw4riQTaZWN57UtIVqYNkyTqxtpvAaqQxhqorvQwW4F/QwFryYh2eR2Nmd71auu98kT53",
    "karnrCtOZabZ+BLSmVRTkpdmg2kKr9zzJ0kKXbnv5W58LzFzKPEWnBWQngjBq1m2b/mc3q+M",
    "bwwwaq+5GSEPvuoRZipmOGhTirY4UrgIj0bZmc6EyjrhPh8gNsISXJW18BpMGkftVsdt1TA3",
    "VPWqNiportGzdZoi/inttuwA95sNG3Wf2aOEpG2nmkDY7MnKdmwn8EwQND/T+qHG5sCglSOX",
    "1yFAmsW+z/ZgkzIy+SlaIGVByOsment5BzbbkQsmmYyxi/AFaOtDQyvCxT4dWbFfeXXKlcUH",
    "/DkfadeH7oTwhvNOKd1d3M23g1w6B7u87u0N7wT24vyGpuMhyOmry2IzZ/mlWukrix7MuM4a",
    "WLS7m+QtdDRD6UPWTDefyo699s0kYJ4+0JMixoUtFloSDT2LEdrblFPi8jRPelABcyJZEt1b",
    "DbostTOjK+tx7WWkB2ASaVXm0g2yzNNxdEWldyO9vNSYFtIVvkUzmLZcatjCNN3BhzBxOFUM",
    "zsvpferOLuOH8uicpgmZNfKCiSWY5x+o9qdj+ZPsg47gFGQhbP7pY1GLdUaJaqQQDKL5MRQG",
]


@pytest.mark.parametrize("offset", [0, 1, 29, 60])
def test_pieces_whose_merge_leaves_the_pairs(offset, reference):
    # Amid random base64, so that the windows around them merge pairs too.
    rng = random.Random(offset)
    texts = []
    for piece in PAIRS_THEN_MORE:
        before, after = (base64.b64encode(rng.randbytes(96)).decode() for _ in range(2))
        texts.append(before[:offset] + "1" + piece + "1" + after)
    assert mismatches(texts + WINDOWS_THEN_MORE, reference) == []


def wide_letters():
    """Letters of three bytes in UTF-8: Han, kana, Hangul, Devanagari, Thai."""
    ranges = [(0x0900, 0x097F), (0x0E00, 0x0E7F), (0x3040, 0x30FF), (0x4E00, 0x9FFF), (0xAC00, 0xD7A3)]
    return [chr(cp) for lo, hi in ranges for cp in range(lo, hi + 1) if chr(cp).isalpha()]


def tokens_across_wide_characters(rng):
    """Each token that holds the end of one character of three bytes and the
    start of the next (a word of two Han characters, a character's last byte
    with the character after it, ...), its characters completed into whole
    letters, with a letter of three bytes on either side."""
    letters = wide_letters()
    ends, starts = {}, {}
    for c in letters:
        b = c.encode()
        for k in (1, 2):
            ends.setdefault(b[-k:], []).append(b)
            starts.setdefault(b[:k], []).append(b)
    texts = []
    for line in RANK_FILE.read_bytes().splitlines():
        token = base64.b64decode(line.split()[0])
        if not any(0x80 <= token[i - 1] <= 0xBF and 0xE0 <= token[i] <= 0xEF for i in range(1, len(token))):
            continue
        head = next((i for i, b in enumerate(token) if not 0x80 <= b <= 0xBF), len(token))
        tail = next(i for i in range(len(token) - 1, -1, -1) if not 0x80 <= token[i] <= 0xBF)
        before = rng.choice(ends.get(token[:head], [b""]))[:3 - head] if head else b""
        after = rng.choice(starts.get(token[tail:], [b""]))[len(token) - tail:] if token[tail] >= 0xE0 else b""
        try:
            word = (before + token + after).decode()
        except UnicodeDecodeError:
            continue
        texts.append(rng.choice(letters) + word + rng.choice(letters))
    return texts


def test_tokens_across_wide_characters(reference):
    # Runs of letters of three bytes are split where no token can span two
    # characters; a token that does span them must keep them together, alone,
    # after a mark, a space or a full-width comma, and within a longer run.
    rng = random.Random(25)
    words = tokens_across_wide_characters(rng)
    assert len(words) > 300
    texts = [lead + w for w in words for lead in ("", " ", "'", "，", "\u3000", "「")]
    # Runs made of those words and letters, so that the parts between cuts
    # grow longer than two characters.
    letters = wide_letters()
    pool = [c for w in words for c in w]
    for _ in range(3000):
        texts.append("".join(rng.choice(pool) if rng.random() < 0.8 else rng.choice(letters)
                             for _ in range(rng.randint(2, 40))) + rng.choice("，。 a1\n"))
    assert mismatches(texts, reference) == []


# Character classes for the fuzz: each string is a few runs, each drawn
# from one class.
FUZZ_CLASSES = [
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "0123456789٠١٢٣٤٥٦٧٨٩²³½Ⅻⅷ",
    "!\"#$%&()*+,-./:;<=>?@[\\]^_`{|}~",
    "'''sStTdDmMlLvVeErRſ",
    " \t\n\r\x0b\x0c\u00a0\u0085\u1680\u2000\u2009\u200a\u2028\u2029\u202f\u205f\u3000",
    "\x00\x01\x1b\x1c\x1d\x1e\x1f\x7f\u200b\u200c\u200d\ufeff\u2060",
    "àáâãäåæçèéêëìíîïñòóôõöøùúûüýþßÀÉÎÕÜ",
    "αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔάέή",
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГД",
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会",
    "ぁあぃいぅうぇえぉおかがきぎアイウエオカキクケコーヽヾ",
    "가각간갇갈감갑값강개객거건걸검겁게겨격견결",
    "ابتثجحخدذرزسشصضطظعغفقكلمنهوي",
    "कखगघङचछजझञटठडढणतथदधनपफबभम्ािीुू",
    "\u0300\u0301\u0302\u0303\u0308\u0323\u0327\u0345\u036f\u20dd\ufe0f\ufe0e",
    "😀😃😄😁👍🏻👍🏿👨👩👧👦❤🇫🇷🇩🇪🏳🌈✨⭐",
    "©®™°±×÷≤≥≠∞∑∏√∫≈€£¥₹¢→←↑↓⇒",
    "\ue000\uf8ff\U000f0000\U00100000\U0010ffff\U000e0001\U0001fffe\u0378\u0558\U00030000",
]


def fuzz_strings(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        runs = []
        for _ in range(rng.randint(1, 6)):
            cls = rng.choice(FUZZ_CLASSES)
            length = rng.choice((1, 1, 2, 3, 5, 8, 13, 40, 200)) if rng.random() < 0.97 else 2000
            runs.append("".join(rng.choices(cls, k=rng.randint(1, length))))
        yield "".join(runs)


def test_fuzz(reference):
    bad = mismatches(fuzz_strings(100_000, seed=20240611), reference)
    assert bad == [], f"{len(bad)} mismatches, first: {bad[:5]}"


def test_threads_counting_at_once_count_alike(reference):
    # A count lets the interpreter lock go, and each thread remembers pieces
    # of its own: threads counting the same texts at once agree.
    import concurrent.futures

    texts = list(fuzz_strings(2000, seed=3)) + list(long_pieces().values())[:4]
    expected = [reference(t) for t in texts]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(lambda order: [count_tokens(texts[i]) for i in order],
                            random.Random(k).sample(range(len(texts)), len(texts))) for k in range(4)]
        for k, run in enumerate(runs):
            order = random.Random(k).sample(range(len(texts)), len(texts))
            assert run.result() == [expected[i] for i in order]


@pytest.mark.parametrize("call, fragment", [
    (lambda: count_tokens(b"bytes"), "argument 'text'"),
    (lambda: count_tokens(None), "argument 'text'"),
    (lambda: count_tokens(), "text"),
    (lambda: count_tokens("a", "b"), "positional"),
    (lambda: count_tokens(txt="a"), "txt"),
])
def test_argument_mistakes_raise_type_error(call, fragment):
    with pytest.raises(TypeError, match=fragment):
        call()


def test_keyword_argument_and_str_subclass():
    class Text(str):
        pass

    assert count_tokens(text="hello world") == 2
    assert count_tokens(Text("hello world")) == 2
    assert str(inspect.signature(count_tokens)) == "(text)"


def test_text_that_cannot_be_utf8_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        count_tokens("lone \ud800 surrogate")
