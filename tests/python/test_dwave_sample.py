"""Direct solve of the D-Wave clients on the Ocean packages' mock samplers (the `ocean` fixture)."""
import enum
import gc
import hashlib
import itertools
import math
import os
import subprocess
import sys
import textwrap
import threading
import traceback
import types
import weakref

import dimod
import numpy as np
import pytest

import corvane
from corvane.client.ocean import DWaveSamplerClient, LeapHybridSamplerClient

from _collect import collected_during
from _ocean_mocks import RequestTimeout, sampleset


def chimera_client(**parameters):
    """A client of the full chimera stand-in, on which qubits 0-3 are coupled to 4-7."""
    c = DWaveSamplerClient(token="tok", solver="DW_2000Q_VFYC_6")
    for k, v in parameters.items():
        setattr(c.parameters, k, v)
    return c


def serve(ocean, *answers):
    """Queues sample sets to be answered in place of sampling."""
    for a in answers:
        ocean.answers.append(lambda bqm, kw, a=a: a)


def last_keywords(ocean):
    return ocean.calls[-1][2]


BQ = corvane.BinaryPoly({(0, 4): 2.0, (4,): -1.0, (): 5.0})


# ---- keywords ---------------------------------------------------------------------------------

@pytest.mark.parametrize("parameters, sent", [
    ({}, {}),
    ({"num_reads": 100}, {"num_reads": 100}),
    ({"initial_state": [(0, 1), (4, 0)]}, {}),
    ({"reinitialize_state": True}, {}),
    ({"initial_state": [(0, 1), (4, 0)], "reinitialize_state": True},
     {"initial_state": [(0, 1), (4, 0)], "reinitialize_state": True}),
    ({"initial_state": [(0, 1), (4, 0)], "reinitialize_state": False},
     {"initial_state": [(0, 1), (4, 0)], "reinitialize_state": False}),
    # every other parameter the client sends as it is set
    ({"anneal_offsets": [0.5, -0.25], "annealing_time": 5, "auto_scale": False, "flux_biases": [1e-5],
      "flux_drift_compensation": False, "programming_thermalization": 7, "readout_thermalization": 9,
      "reduce_intersample_correlation": True},
     {"anneal_offsets": [0.5, -0.25], "annealing_time": 5, "auto_scale": False, "flux_biases": [1e-5],
      "flux_drift_compensation": False, "programming_thermalization": 7, "readout_thermalization": 9,
      "reduce_intersample_correlation": True}),
    ({"postprocess": ""}, {"postprocess": ""}),
    ({"postprocess": "sampling"}, {"postprocess": "sampling"}),
    ({"postprocess": "optimization"}, {"postprocess": "optimization"}),
    ({"answer_mode": "raw"}, {"answer_mode": "raw"}),
    ({"anneal_schedule": [[0.0, 0.0], [2.0, 0.3, 9.0]]}, {"anneal_schedule": [(0.0, 0.0), (2.0, 0.3)]}),
    ({"h_gain_schedule": [[0.0, 0.0], [2.0, 1.0]]}, {"h_gain_schedule": [(0.0, 0.0), (2.0, 1.0)]}),
    ({"chains": [[0, 4]], "beta": 2, "max_answers": 3, "num_spin_reversal_transforms": 1},
     {"chains": [[0, 4]], "beta": 2.0, "max_answers": 3, "num_spin_reversal_transforms": 1}),
])
def test_keywords(ocean, parameters, sent):
    c = chimera_client(**parameters)
    c.solver = "DW_2000Q_6"  # a 2000Q stand-in lists the 2000Q-only parameters
    c.solve(BQ)
    assert last_keywords(ocean) == sent
    assert {k: type(v) for k, v in last_keywords(ocean).items()} == {k: type(v) for k, v in sent.items()}


@pytest.mark.parametrize("name", ["anneal_schedule", "h_gain_schedule"])
def test_short_schedule_point_refused_before_sending(ocean, name):
    c = chimera_client(**{name: [[0.0, 0.0], [1.0]]})
    with pytest.raises(ValueError, match=f"{name} point 1 has fewer than two numbers"):
        c.solve(BQ)
    assert ocean.calls == []


@pytest.mark.parametrize("parameters, message", [
    ({"anneal_offsets": [0.0, math.nan]}, "anneal_offsets holds a non-finite number"),
    ({"flux_biases": [math.inf]}, "flux_biases holds a non-finite number"),
    ({"anneal_schedule": [[0.0, 0.0], [math.inf, 1.0]]}, "anneal_schedule holds a non-finite number"),
    ({"h_gain_schedule": [[0.0, -math.inf]]}, "h_gain_schedule holds a non-finite number"),
])
def test_non_finite_list_parameters_refused_before_sending(ocean, parameters, message):
    # The service takes its parameters as JSON, which has no NaN or infinity.
    with pytest.raises(ValueError, match=message):
        chimera_client(**parameters).solve(BQ)
    assert ocean.calls == []


@pytest.mark.parametrize("make, name", [
    (lambda: chimera_client(), "beta"),
    (lambda: LeapHybridSamplerClient(token="tok"), "time_limit"),
])
def test_infinite_positive_parameters_refused(make, name):
    c = make()
    with pytest.raises(ValueError, match=f"^{name} must be finite$"):
        setattr(c.parameters, name, math.inf)
    assert getattr(c.parameters, name) is None


@pytest.mark.parametrize("model", [
    corvane.BinaryPoly({(0, 4): math.nan}),
    corvane.BinaryPoly({(4,): -math.inf}),
    corvane.BinaryMatrix([[0.0, math.inf], [0.0, 1.0]]),
])
def test_non_finite_coefficients_refused_before_sending(ocean, model):
    with pytest.raises(ValueError, match="non-finite coefficient"):
        LeapHybridSamplerClient(token="tok").solve(model)
    assert ocean.calls == []


def test_hybrid_time_limit_keyword(ocean):
    c = LeapHybridSamplerClient(token="tok")
    c.solve(BQ)
    assert last_keywords(ocean)["time_limit"] is None
    c.parameters.time_limit = 3
    c.solve(BQ)
    sent = last_keywords(ocean)["time_limit"]
    assert sent == 3.0 and type(sent) is float
    c.parameters.time_limit = 2.5  # not cut to whole seconds
    c.solve(BQ)
    assert last_keywords(ocean)["time_limit"] == 2.5


# ---- coefficients -------------------------------------------------------------------------------

class PlainSampleSet:
    """A sample set without dimod's record: per-sample mappings, data vectors, info."""

    def __init__(self, samples, energies, counts, info=None):
        self.samples, self.info = samples, info or {}
        self.data_vectors = {"energy": energies, "num_occurrences": counts}

    def __iter__(self):
        return iter(self.samples)


def record_set(variables, samples, energies, counts, mappings=()):
    """A sample set whose record holds the given fields as they are, beside per-sample mappings."""
    answer = PlainSampleSet(list(mappings), energies, counts)
    answer.variables = variables
    answer.record = types.SimpleNamespace(sample=samples, energy=energies, num_occurrences=counts)
    return answer


MODELS = [
    (corvane.BinaryPoly({(0, 4): 2.0, (4,): -1.0, (): 5.0}), {(0, 4): 2.0, (4, 4): -1.0}, 5.0),
    (corvane.BinaryIntPoly({(0, 4): 2, (4,): -1, (): 5}), {(0, 4): 2, (4, 4): -1}, 5),
    (corvane.IsingPoly({(0, 4): 3.0, (1,): 1.0, (): -1.0}), ({1: 1.0}, {(0, 4): 3.0}), -1.0),
    (corvane.IsingIntPoly({(0, 4): 3, (1,): 1, (): -1}), ({1: 1}, {(0, 4): 3}), -1),
    ((corvane.BinaryMatrix([[1e-10, 1.5e-10], [0, -1.0]]), 0.5), {(0, 1): 1.5e-10, (1, 1): -1.0}, 0.5),
    ((corvane.BinaryIntMatrix([[0, 2], [0, -1]]), 5), {(0, 1): 2, (1, 1): -1}, 5),
    ((corvane.IsingMatrix([[0.0, 3.0], [0, 2.0]]), 1.0), ({1: 2.0}, {(0, 1): 3.0}), 1.0),
    ((corvane.IsingIntMatrix([[0, 3], [0, 2]]), -2), ({1: 2}, {(0, 1): 3}), -2),
]


@pytest.mark.parametrize("plain", [False, True], ids=["record", "plain"])
@pytest.mark.parametrize("client_cls", [LeapHybridSamplerClient, DWaveSamplerClient])
@pytest.mark.parametrize("model, sent, constant", MODELS)
def test_coefficients_and_constant(ocean, client_cls, model, sent, constant, plain):
    c = client_cls(token="tok")
    ising = isinstance(sent, tuple)
    labels = [0, 1] if isinstance(model, tuple) else [0, 1, 4]
    # the constant joins the sampler's energies whichever form its sample set takes
    serve(ocean, PlainSampleSet([dict.fromkeys(labels, 1)], [-3.0], [1]) if plain else
          sampleset([dict.fromkeys(labels, 1)], [-3.0], vartype=dimod.SPIN if ising else dimod.BINARY))
    result = c.solve(*model) if isinstance(model, tuple) else c.solve(model)
    if client_cls is DWaveSamplerClient:
        method, problem, _ = ocean.calls[-1]
        assert method == ("sample_ising" if ising else "sample_qubo")
        assert problem == sent
        for got, want in zip(problem if ising else (problem,), sent if ising else (sent,)):
            assert [type(v) for v in got.values()] == [type(v) for v in want.values()]
    assert result[0].energy == -3.0 + constant


def test_cubic_polynomial_refused_after_the_sampler_is_built(ocean):
    c = DWaveSamplerClient(token="tok")
    with pytest.raises(ValueError, match="^Input polynomial must be quadoratic$"):
        c.solve(corvane.BinaryPoly({(0, 1, 2): 1.0}))
    assert len(ocean.samplers) == 1 and ocean.calls == []


# ---- decoding ------------------------------------------------------------------------------------

def test_values_sized_by_the_largest_label_with_filler(ocean):
    c = LeapHybridSamplerClient(token="tok")
    serve(ocean, sampleset([{0: 1, 2: 0}, {0: 0, 2: 1}], [1.0, 2.0], counts=[3, 1]))
    r = c.solve(corvane.BinaryPoly({(0, 2): 1.0, (3,): 1.0}))
    assert [(s.values, s.energy, s.frequency) for s in r] == [([1, 3, 0], 1.0, 3), ([0, 3, 1], 2.0, 1)]


@pytest.mark.parametrize("answer, values", [
    (sampleset([{0: 1.0, 1: 0.0}], [0.0]), [[1, 0]]),
    (PlainSampleSet([{0: 1.0, 1: 0}], [0.0], [1]), [[1, 0]]),
    # every sample reads 3 where it reports nothing, whatever the one before it reported
    (PlainSampleSet([{1: 1}, {0: 0}], [0.0, 0.0], [1, 1]), [[3, 1], [0, 3]]),
    (PlainSampleSet([{0: 1, 1: 1}, {0: 0}, {}], [0.0] * 3, [1] * 3), [[1, 1], [0, 3], [3, 3]]),
    (PlainSampleSet([{}], [0.5], [2]), [[]]),
])
def test_decoding_forms(ocean, answer, values):
    serve(ocean, answer)
    r = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))
    assert [s.values for s in r] == values


@pytest.mark.parametrize("answer", [
    PlainSampleSet([{0: 1, 1: 0}], [0.0], [3.0]),
    PlainSampleSet([{0: 1, 1: 0}], [0.0], [np.float32(3)]),
    record_set([0, 1], np.array([[1, 0]], np.int8), np.array([0.0]), np.array([3.0]), [{0: 1, 1: 0}]),
], ids=["real", "numpy real", "record of reals"])
def test_whole_real_counts_are_counts(ocean, answer):
    # the counts are read as the values are: an integer, or a real with an integral value
    serve(ocean, answer)
    r = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))
    assert [(s.values, s.frequency) for s in r] == [([1, 0], 3)]


class _Interrupting:
    def __index__(self):
        raise KeyboardInterrupt

    def __hash__(self):
        return 7


class _InterruptingReal(_Interrupting):
    """A number whose __index__ is interrupted, and that is a real too."""

    def __float__(self):
        return 1.0


class _InterruptedRecord(PlainSampleSet):
    @property
    def record(self):
        raise KeyboardInterrupt


def _interrupted_record():
    answer = _InterruptedRecord([{0: 1, 1: 0}], [0.0], [1])
    answer.variables = [0, 1]
    return answer


@pytest.mark.parametrize("answer", [
    PlainSampleSet([{0: _Interrupting(), 1: 0}], [0.0], [1]),
    PlainSampleSet([{0: 1, 1: 0}], [0.0], [_Interrupting()]),
    PlainSampleSet([{_Interrupting(): 1, 1: 0}], [0.0], [1]),
    _interrupted_record(),
    # read as a real after the interrupt, it was the value 1 or the count 1
    PlainSampleSet([{0: _InterruptingReal(), 1: 0}], [0.0], [1]),
    PlainSampleSet([{0: 1, 1: 0}], [0.0], [_InterruptingReal()]),
], ids=["value", "count", "label", "record", "value that is a real too", "count that is a real too"])
def test_an_interrupt_while_a_number_is_read_is_raised(ocean, answer):
    # only a number that is no integer is read as a real; it was read as "not a number"
    serve(ocean, answer)
    with pytest.raises(KeyboardInterrupt):
        LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))


@pytest.mark.parametrize("token, match", [
    ("SECRET\n", "^token contains a control character$"),
    ("SECRET\r\nX-Other: 1", "^token contains a control character$"),
    ("SEC\x00RET", "^token contains a control character$"),
    (" SECRET", "^token begins with white space$"),
    ("\tSECRET", "^token begins with white space$"),
    ("\u00a0SECRET", "^token begins with white space$"),
    ("\u3000SECRET", "^token begins with white space$"),
])
@pytest.mark.parametrize("client_cls", [LeapHybridSamplerClient, DWaveSamplerClient])
@pytest.mark.parametrize("use", [lambda c: c.solve(BQ), lambda c: c.solver_names], ids=["solve", "solver_names"])
def test_a_token_no_header_can_hold_is_refused_without_showing_it(ocean, token, match, client_cls, use):
    # the HTTP library under the packages quoted the whole header value in its error
    c = client_cls(token=token, solver="X")
    with pytest.raises(ValueError, match=match):
        use(c)
    assert not ocean.calls


# In a child with samplers that only note their token: the mocks of the
# fixture make objects of their own, and the collection would land elsewhere.
TOKEN_SET_DURING_THE_CHECK = """
import sys
sys.path.insert(0, sys.argv[1])
from _collect import collected_during
import corvane, corvane.client as cl
import dwave.system, dwave.system.samplers
sent = []
class Stop(Exception):
    pass
class Noting:
    def __init__(self, **keywords):
        sent.append(keywords.get("token"))
        raise Stop
for module in (dwave.system, dwave.system.samplers):
    module.DWaveSampler = module.LeapHybridSampler = Noting
token = sys.argv[3]
for k in range(12):
    c = getattr(cl.ocean, sys.argv[2])(token="good-token", solver="X")
    try:
        collected_during(lambda: setattr(c, "token", token), lambda: c.solve(corvane.BinaryPoly({(0, 1): 1.0})), k)
    except (Stop, ValueError):
        pass
    assert token not in sent, (k, sent)
"""


@pytest.mark.parametrize("token", ["SECRET\r\nX-Other: 1", " SECRET"], ids=["control", "space"])
@pytest.mark.parametrize("client", ["LeapHybridSamplerClient", "DWaveSamplerClient"])
def test_a_token_set_while_the_token_is_checked_is_not_sent_unchecked(client, token):
    # The check makes Python objects: a finalizer run by a collection there set
    # the token anew, and the packages got the new one, never checked.
    here = os.path.dirname(os.path.abspath(__file__))
    done = subprocess.run([sys.executable, "-c", TOKEN_SET_DURING_THE_CHECK, here, client, token],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]


TOKEN = "t0ken-of-the-user"
URL_PASSWORD = "url-passw0rd"
PROXY_PASSWORD = "proxy-passw0rd"
ADDRESSES = {"url": f"http://user:{URL_PASSWORD}@127.0.0.1:9/sapi/",
             "proxy": f"http://proxy-user:{PROXY_PASSWORD}@127.0.0.1:9"}
QUOTING = f"rejected {TOKEN} at {ADDRESSES['url']} via {ADDRESSES['proxy']}"
MASKED = "rejected *** at http://***@127.0.0.1:9/sapi/ via http://***@127.0.0.1:9"


class QuotingError(Exception):
    """An error that keeps its text in an attribute too, as the packages' service errors do."""

    def __init__(self, text):
        super().__init__(text)
        self.error_msg = text


class OpaqueError(Exception):
    """An error whose text comes from where no masking reaches."""

    def __init__(self, parts):
        super().__init__()
        self.parts = parts

    def __str__(self):
        return "".join(self.parts)


def quoting_error():
    error = QuotingError(QUOTING)
    error.__cause__ = ValueError(QUOTING)
    error.add_note("while " + QUOTING)
    return error


def shows_no_credential(error):
    # A log may show the repr() of an error, and a text kept as notes is shown
    # one character to a line.
    shown = "".join(traceback.format_exception(error)) + repr(error)
    return all(secret not in text for secret in (TOKEN, URL_PASSWORD, PROXY_PASSWORD)
               for text in (shown, shown.replace("\n", "")))


# The packages write a URL they cannot read into their error whole, password
# and all, and an answer that quotes the token reaches their error as it came.
# The class, the chain and the notes stay, each masked.
@pytest.mark.parametrize("client_cls, where", [(DWaveSamplerClient, "build"), (DWaveSamplerClient, "sample"),
                                               (LeapHybridSamplerClient, "sample")])
def test_an_ocean_error_that_quotes_a_credential_shows_it_masked(ocean, client_cls, where):
    c = client_cls(token=TOKEN, solver="DW_2000Q_6" if client_cls is DWaveSamplerClient else "", **ADDRESSES)
    error = quoting_error()
    if where == "build":
        def build():
            raise error
        ocean.on_build = build
    else:
        ocean.errors.append(error)
    with pytest.raises(QuotingError) as info:
        c.solve(BQ)
    assert info.value is error and shows_no_credential(info.value)
    assert str(info.value) == MASKED and info.value.error_msg == MASKED
    assert str(info.value.__cause__) == MASKED and info.value.__notes__ == ["while " + MASKED]


def test_an_ocean_error_whose_text_cannot_be_masked_becomes_a_runtime_error_of_its_masked_line(ocean):
    ocean.errors.append(OpaqueError(["rejected ", TOKEN]))
    with pytest.raises(RuntimeError, match=r"^test_dwave_sample\.OpaqueError: rejected \*\*\*$") as info:
        DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_6").solve(BQ)
    assert shows_no_credential(info.value)


def raised_from_sampling(ocean, error):
    ocean.errors.append(error)
    with pytest.raises(BaseException) as info:
        DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_6").solve(BQ)
    return info.value


class StrFails(Exception):
    def __str__(self):
        raise ValueError("no text")


class NoteFails:
    def __str__(self):
        raise ValueError("no text")


class Quiet(Exception):
    def __str__(self):
        return "request failed"


class ShownList(list):
    def __repr__(self):
        return "sent " + TOKEN


class HidingList(list):
    def __iter__(self):
        return iter(())


def with_notes(error, notes):
    error.__notes__ = notes
    return error


def changed_group():
    members = [ValueError("fine")]
    group = ExceptionGroup("failed", members)
    members.append(ValueError("rejected " + TOKEN))
    return group


def nested(n, wrap):
    error = ValueError("innermost")
    for _ in range(n):
        error = wrap(error)
    return error


def chain(n, cycle=False, quoting=()):
    errors = [ValueError("rejected " + TOKEN if k in quoting else str(k)) for k in range(n)]
    for a, b in zip(errors, errors[1:] + errors[:1] if cycle else errors[1:]):
        a.__cause__ = b
    return errors[0]


# What a traceback shows, beyond the text of each error of the chain.
@pytest.mark.parametrize("make", [
    lambda: ExceptionGroup("failed", [ValueError("rejected " + TOKEN)]),
    lambda: with_notes(ValueError("failed"), ("while " + TOKEN,)),
    lambda: with_notes(StrFails(), ["while " + TOKEN]),
    lambda: with_notes(ValueError("rejected " + TOKEN), [NoteFails()]),
    # more errors than are looked at one by one
    lambda: chain(1100, quoting={1099}),
    lambda: chain(1100, quoting={0, 1099}),
    lambda: ExceptionGroup("many", [ValueError("rejected " + TOKEN)] + [ValueError(str(k)) for k in range(1, 1025)]),
    lambda: with_notes(ValueError("failed"), {"while": TOKEN}),
    lambda: with_notes(ValueError("failed"), "while " + TOKEN),
    lambda: SyntaxError("bad configuration", ("dwave.conf", 1, 1, f"token = {TOKEN}\n")),
    lambda: Quiet("rejected " + TOKEN),
    lambda: Quiet([ValueError(str(k)) for k in range(1100)] + ["sent " + TOKEN]),
    lambda: Quiet([Quiet("rejected " + TOKEN)] + [ValueError(str(k)) for k in range(1100)]),
    lambda: Quiet(ShownList()),
    lambda: Quiet(HidingList(["rejected " + TOKEN])),
    lambda: Quiet([ValueError(str(k)) for k in range(1100)] + [Quiet("rejected " + TOKEN)]),
    lambda: changed_group(),
], ids=["group", "notes tuple", "text fails", "a note fails", "deepest of many", "first and deepest of many",
        "first of a large group", "notes a dict", "notes a text", "line of a syntax error", "text hidden by __str__",
        "text after many errors in a list", "first of many errors in a list", "list with its own repr",
        "list hiding its items from iteration", "last of many errors in a list", "group list changed after it was made"])
def test_no_part_of_a_traceback_shows_a_credential(ocean, make):
    assert shows_no_credential(raised_from_sampling(ocean, make()))


@pytest.mark.parametrize("make", [
    lambda: ValueError("no file /home/\udcff/dwave.conf"),
    lambda: chain(2, cycle=True),
    lambda: chain(70),
    lambda: OpaqueError(["rejected ", "t0ken"]),
    lambda: nested(900, lambda e: ExceptionGroup("failed", [e])),
    lambda: nested(900, lambda e: Quiet([e])),
    lambda: nested(1100, lambda e: ExceptionGroup("failed", [e])),
    lambda: nested(1100, lambda e: Quiet([e])),
], ids=["lone surrogate", "cycle", "long chain", "text of its own", "nested groups", "nested in list arguments",
        "more nested groups than are looked at", "more nested in list arguments than are looked at"])
def test_an_ocean_error_that_quotes_no_credential_is_raised_as_it_came(ocean, make):
    error = make()
    assert raised_from_sampling(ocean, error) is error


class CountedRepr:
    calls = 0

    def __repr__(self):
        type(self).calls += 1
        return "leaf"


# Each error's text is read once, not again inside the text of every error
# that holds it.
@pytest.mark.parametrize("wrap", [lambda e: ValueError([e]), lambda e: ValueError((e,)), lambda e: ValueError(e)],
                         ids=["list", "tuple", "error"])
def test_an_error_nested_in_the_arguments_of_others_is_read_once(ocean, wrap):
    error = ValueError(CountedRepr())
    for _ in range(400):
        error = wrap(error)
    CountedRepr.calls = 0
    assert raised_from_sampling(ocean, error) is error
    assert CountedRepr.calls <= 4


# Errors kept in a list or tuple among the arguments of another are masked in
# place, as the error's own text and repr() show them.
@pytest.mark.parametrize("make", [
    lambda: ValueError([ValueError("rejected " + TOKEN)]),
    lambda: ValueError(("x", ValueError("rejected " + TOKEN))),
    lambda: Quiet([Quiet("rejected " + TOKEN)]),
], ids=["list", "tuple", "text of its own"])
def test_errors_in_a_list_argument_are_masked_in_place(ocean, make):
    error = make()
    assert raised_from_sampling(ocean, error) is error and shows_no_credential(error)


class Code(enum.StrEnum):
    DENIED = "denied"


class Coded(Exception):
    sets = 0

    def __init__(self, text):
        super().__init__(text, Code.DENIED)
        self.code = Code.DENIED

    def __setattr__(self, name, value):
        type(self).sets += 1
        super().__setattr__(name, value)

    def __str__(self):
        return self.args[0]


def test_masking_changes_only_the_texts_that_quote_a_credential_each_once(ocean):
    error = Coded("rejected " + TOKEN)
    error.args += (error,) * 4  # among its own arguments: masked once
    Coded.sets = 0
    assert raised_from_sampling(ocean, error) is error
    assert str(error) == "rejected ***" and error.code is Code.DENIED and error.args[1] is Code.DENIED
    assert Coded.sets == 1


def test_the_token_a_sampler_was_built_with_is_masked_when_a_new_one_was_set_meanwhile(ocean):
    c = DWaveSamplerClient(token="t0ken-number-0", solver="DW_2000Q_6")
    numbers = itertools.count(1)
    ocean.on_build = lambda: setattr(c, "token", f"t0ken-number-{next(numbers)}")

    def answer(bqm, keywords):
        raise ValueError("rejected " + ocean.samplers[-1]["token"])

    ocean.answers.append(answer)
    with pytest.raises(ValueError) as info:
        c.solve(BQ)
    assert ocean.samplers[-1]["token"] not in "".join(traceback.format_exception(info.value))


def test_the_error_the_caller_was_handling_is_not_changed(ocean):
    mine = ValueError("my own " + TOKEN)
    ocean.errors.append(QuotingError(QUOTING))
    try:
        raise mine
    except ValueError:
        with pytest.raises(QuotingError) as info:
            DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_6", **ADDRESSES).solve(BQ)
    assert info.value.__context__ is mine and str(mine) == "my own " + TOKEN and str(info.value) == MASKED


# The forms a text may quote a credential in, and credentials that overlap.
@pytest.mark.parametrize("settings, error, shown", [
    ({"url": "http://user:pa'ss\"w0rd-x@127.0.0.1:9/sapi/"},
     ValueError("Invalid URL %r" % "http://user:pa'ss\"w0rd-x@127.0.0.1:9/sapi/"),
     "ValueError(\"Invalid URL 'http://***@127.0.0.1:9/sapi/'\")"),
    ({"url": "http://user:pa\\ssw0rd-x@127.0.0.1:9/sapi/"}, ValueError("pa\\ssw0rd-x", "refused"),
     "ValueError('***', 'refused')"),
    ({"proxy": "http://apikey-0123456789:@127.0.0.1:9"}, ValueError("proxy http://apikey-0123456789:@127.0.0.1:9 refused"),
     "ValueError('proxy http://***@127.0.0.1:9 refused')"),
    ({"url": "http://user:of-the-user-passw0rd@127.0.0.1:9/sapi/"}, ValueError("saw t0ken-of-the-user-passw0rd"),
     "ValueError('saw ***')"),
    ({"url": "http://user:pa\\ssw0rd-x@127.0.0.1:9/sapi/"},
     KeyError("no session for %r" % "http://user:pa\\ssw0rd-x@127.0.0.1:9/sapi/"),
     "KeyError(\"no session for 'http://***@127.0.0.1:9/sapi/'\")"),
    ({"url": "http://user:passw0rd@127.0.0.1:9/sapi/"}, ValueError("passw0rd", "refused"),
     "ValueError('***', 'refused')"),
], ids=["quotes escaped by repr", "backslash doubled by repr", "user with an empty password", "overlapping",
        "escaped twice", "password alone, of the shortest length masked"])
def test_every_form_a_text_quotes_a_credential_in_is_masked(ocean, settings, error, shown):
    ocean.errors.append(error)
    with pytest.raises(type(error)) as info:
        DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_6", **settings).solve(BQ)
    assert info.value is error and repr(error) == shown


def test_a_credential_escaped_twice_where_it_cannot_be_masked_is_shown_masked(ocean):
    token = "t0ken\u00a0of-the-user"
    ocean.errors.append(ValueError(["sent %r" % ("Bearer " + token)]))
    with pytest.raises(RuntimeError, match=r"""^ValueError: \["sent 'Bearer \*\*\*'"\]$""") as info:
        DWaveSamplerClient(token=token, solver="DW_2000Q_6").solve(BQ)
    assert "of-the-user" not in "".join(traceback.format_exception(info.value))


def test_the_digest_sent_for_a_proxy_token_is_masked_too(ocean, proxy_settings):
    digest, _ = proxy_settings
    ocean.errors.append(QuotingError(f"rejected {digest} for {PROXY_TOKEN}"))
    with pytest.raises(QuotingError, match=r"^rejected \*\*\* for \*\*\*$"):
        DWaveSamplerClient(token=PROXY_TOKEN, solver="DW_2000Q_VFYC_6").solve(BQ)


@pytest.fixture
def offline_ocean(monkeypatch, tmp_path):
    """The real packages, with no configuration or proxy of the machine's."""
    for key in ("HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy",
                "no_proxy", "DWAVE_API_TOKEN", "DWAVE_API_PROXY", "dwave_api_proxy"):
        monkeypatch.delenv(key, raising=False)
    (tmp_path / "dwave.conf").write_text("")
    monkeypatch.setenv("DWAVE_CONFIG_FILE", str(tmp_path / "dwave.conf"))


OCEAN_CALLS = pytest.mark.parametrize("use", [lambda c: c.solve(BQ), lambda c: c.solver_names],
                                      ids=["solve", "solver_names"])


# Nothing is sent: the packages cannot read the port.
@OCEAN_CALLS
@pytest.mark.parametrize("client_cls", [DWaveSamplerClient, LeapHybridSamplerClient])
@pytest.mark.parametrize("url, proxy", [
    ("http://127.0.0.1:9/sapi/", f"http://user:{PROXY_PASSWORD}@127.0.0.1:99999"),
    (f"http://user:{URL_PASSWORD}@127.0.0.1:99999/sapi/", ""),
], ids=["proxy", "url"])
def test_an_address_the_packages_cannot_read_shows_no_password(offline_ocean, client_cls, url, proxy, use):
    c = client_cls(token=TOKEN, solver="Advantage_system4.1", url=url, proxy=proxy)
    with pytest.raises(Exception, match=r"http://\*\*\*@127\.0\.0\.1:99999") as info:
        use(c)
    assert shows_no_credential(info.value)


# The packages read their proxy variable by its exact name. The standard
# library's reading of the environment lets a lowercase variable of the same
# name take its place (an empty one removes it), so that reading alone misses
# the address the packages use.
@pytest.mark.parametrize("twin", ["", "http://127.0.0.1:9"], ids=["empty twin", "twin with another address"])
def test_the_packages_proxy_variable_is_masked_behind_a_lowercase_twin(offline_ocean, monkeypatch, twin):
    monkeypatch.setenv("DWAVE_API_PROXY", f"http://user:{PROXY_PASSWORD}@127.0.0.1:99999")
    monkeypatch.setenv("dwave_api_proxy", twin)
    c = DWaveSamplerClient(token=TOKEN, solver="Advantage_system4.1", url="http://127.0.0.1:9/sapi/")
    with pytest.raises(Exception, match=r"http://\*\*\*@127\.0\.0\.1:99999") as info:
        c.solve(BQ)
    assert shows_no_credential(info.value)


# A password the packages quote as repr() writes it, and a token the header
# cannot hold, which their UnicodeEncodeError keeps among its arguments.
@OCEAN_CALLS
@pytest.mark.parametrize("token, url, tail", [
    (TOKEN, "http://user:pa'ss\"w0rd-x@/sapi/", "w0rd-x"),
    ("t0ken\u200bof-the-user", "http://127.0.0.1:9/sapi/", "of-the-user"),
], ids=["password with quotes", "token with a zero-width space"])
def test_a_credential_the_packages_quote_in_escaped_form_is_masked(offline_ocean, token, url, tail, use):
    c = DWaveSamplerClient(token=token, solver="Advantage_system4.1", url=url)
    with pytest.raises(Exception) as info:
        use(c)
    assert tail not in "".join(traceback.format_exception(info.value)) + repr(info.value)


@OCEAN_CALLS
def test_an_answer_that_quotes_the_token_shows_it_masked(offline_ocean, fake_service, use):
    service = fake_service([{"method": "*", "path": "*", "responses": [
        {"status": 401, "json": {"error_code": 401, "error_msg": "rejected " + TOKEN}}]}])
    c = DWaveSamplerClient(token=TOKEN, solver="Advantage_system4.1", url=service.url + "/sapi/v2/")
    with pytest.raises(Exception) as info:
        use(c)
    assert shows_no_credential(info.value) and "rejected ***" in "".join(traceback.format_exception(info.value))


# Credentials the packages and their HTTP library take from the environment
# where the client leaves them unset go out with the requests too. The
# packages read their own variables only where they build a sampler.
SOLVE, SOLVER_NAMES = OCEAN_CALLS.args[1]


@pytest.mark.parametrize("name, use", [
    pytest.param(name, use, id=f"{name}-{label}")
    for name in ("http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy")
    for use, label in ((SOLVE, "solve"), (SOLVER_NAMES, "solver_names"))
] + [pytest.param("DWAVE_API_PROXY", SOLVE, id="DWAVE_API_PROXY-solve")])
def test_a_proxy_password_from_the_environment_is_masked(offline_ocean, monkeypatch, name, use):
    monkeypatch.setenv(name, f"http://user:{PROXY_PASSWORD}@127.0.0.1:99999")
    c = DWaveSamplerClient(token=TOKEN, solver="Advantage_system4.1", url="http://127.0.0.1:9/sapi/")
    with pytest.raises(Exception, match=r"http://\*\*\*@127\.0\.0\.1:99999") as info:
        use(c)
    assert shows_no_credential(info.value)


# The packages' HTTP library shows the bytes it cannot decode replaced.
@pytest.mark.parametrize("name, use", [
    pytest.param(b"http_proxy", SOLVE, id="http_proxy-solve"),
    pytest.param(b"http_proxy", SOLVER_NAMES, id="http_proxy-solver_names"),
    pytest.param(b"DWAVE_API_PROXY", SOLVE, id="DWAVE_API_PROXY-solve"),
])
def test_a_proxy_password_from_the_environment_that_is_not_utf8_is_masked_where_sent(offline_ocean, monkeypatch,
                                                                                      name, use):
    monkeypatch.setitem(os.environb, name, b"http://user:pass\xffword-long@127.0.0.1:9")
    c = DWaveSamplerClient(token=TOKEN, solver="Advantage_system4.1", url="http://127.0.0.1:9/sapi/")
    with pytest.raises(Exception) as info:
        use(c)
    # Compared in ASCII: a report that holds a lone surrogate cannot be sent between test workers.
    shown = ascii("".join(traceback.format_exception(info.value)) + repr(info.value))
    assert "word-long" not in shown


# The shortest credential that is masked has 8 characters.
@pytest.mark.parametrize("token", [TOKEN, "t0k3n-08"], ids=["long", "shortest-masked"])
def test_a_token_from_the_environment_is_masked(offline_ocean, fake_service, monkeypatch, token):
    monkeypatch.setenv("DWAVE_API_TOKEN", token)
    service = fake_service([{"method": "*", "path": "*", "responses": [
        {"status": 401, "json": {"error_code": 401, "error_msg": "rejected " + token}}]}])
    with pytest.raises(Exception) as info:
        DWaveSamplerClient(solver="Advantage_system4.1", url=service.url + "/sapi/v2/").solve(BQ)
    report = "".join(traceback.format_exception(info.value))
    assert shows_no_credential(info.value) and token not in report + repr(info.value)
    assert "rejected ***" in report


# The environment holds the bytes its values cannot decode as lone surrogates.
@pytest.mark.parametrize("name, value", [(b"ftp_proxy", b"http://h\xff:1"), (b"no_proxy", b"h\xe9st.example"),
                                         (b"DWAVE_API_TOKEN", b"tok\xffen-0123456789")])
def test_an_environment_value_that_is_not_utf8_breaks_no_call(ocean, monkeypatch, name, value):
    monkeypatch.setitem(os.environb, name, value)
    try:
        result = DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_VFYC_6").solve(BQ)
    except Exception as e:  # reported in ASCII, which test workers can send
        raise AssertionError(ascii(repr(e))) from None
    assert result is not None


# As the environment holds it, and with the byte replaced, as a library shows
# it once for the byte or once for each byte of the form held.
@pytest.mark.parametrize("quoted", [
    pytest.param(os.fsdecode(b"pass\xffword-long"), id="as held"),
    pytest.param("pass\ufffdword-long", id="replaced once"),
    pytest.param("pass\ufffd\ufffd\ufffdword-long", id="replaced per byte held"),
])
def test_a_proxy_password_from_the_environment_that_is_not_utf8_is_masked(ocean, monkeypatch, quoted):
    monkeypatch.setitem(os.environb, b"https_proxy", b"http://user:pass\xffword-long@127.0.0.1:9")
    ocean.errors.append(QuotingError("via " + quoted))
    with pytest.raises(QuotingError) as info:
        DWaveSamplerClient(token=TOKEN, solver="DW_2000Q_VFYC_6").solve(BQ)
    shown = ascii(str(info.value))  # in ASCII, which test workers can send
    assert shown == ascii("via ***")


# A kept sampler goes on sending the token it was built with.
@pytest.mark.parametrize("later", [None, "another-t0ken-0123"], ids=["unset", "changed"])
def test_the_environment_token_a_kept_sampler_was_built_with_stays_masked(ocean, monkeypatch, later):
    monkeypatch.setenv("DWAVE_API_TOKEN", "env-t0ken-0123456")
    c = DWaveSamplerClient(solver="DW_2000Q_VFYC_6")
    c.solve(BQ)
    if later is None:
        monkeypatch.delenv("DWAVE_API_TOKEN")
    else:
        monkeypatch.setenv("DWAVE_API_TOKEN", later)
    ocean.errors.append(QuotingError("rejected env-t0ken-0123456"))
    with pytest.raises(QuotingError, match=r"^rejected \*\*\*$"):
        c.solve(BQ)
    assert len(ocean.samplers) == 1


def test_empty_sampleset(ocean):
    serve(ocean, sampleset([], [], info={"run_time": 7}))
    r = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0,): 1.0}))
    assert len(r) == 0 and r.timing.run_time == 7


def decoded(ocean, answer):
    serve(ocean, answer)
    try:
        r = LeapHybridSamplerClient(token="t").solve(corvane.IsingPoly({(0, 1): 1.0}))
    except Exception as e:  # noqa: BLE001 - the error is the outcome compared
        return type(e), str(e)
    return [(s.values, s.energy, s.frequency) for s in r]


@pytest.mark.parametrize("samples, energies, counts", [
    (np.array([[1, 2**64 - 1]], np.uint64), [0.0], [1]),
    (np.array([[1, 2**63]], np.uint64), [0.0], [1]),
    (np.array([[1, -1]], np.int8), [0.0], [1]),
    (np.array([[1, -1]], np.float32), [0.5], [2]),
    (np.array([[1, -1]], np.int16), np.array([3], np.int64), [1]),
    (np.array([[1, -1]], np.int8), [0.0], np.array([2.5])),
    (np.array([[1, -1]], np.int8), [0.0], np.array([2], np.uint64)),
])
def test_the_record_reads_as_the_samples_do(ocean, samples, energies, counts):
    # The record's arrays were cast by numpy's unsafe rule: an unsigned
    # 64-bit value wrapped to a valid spin, a count of 2.5 was read as 2.
    record = sampleset(samples, energies, counts=counts, vartype=dimod.SPIN)
    plain = PlainSampleSet([dict(enumerate(row.tolist())) for row in samples], list(energies), list(counts))
    assert decoded(ocean, record) == decoded(ocean, plain)
    # a record whose fields are lists: numpy fills an array from a list by
    # plain assignment, which the safe rule does not govern
    lists = record_set(list(range(samples.shape[1])), samples.tolist(), list(energies), list(counts), plain.samples)
    got, want = decoded(ocean, lists), decoded(ocean, plain)
    # numpy reads [1, 2**64 - 1] as reals: the value is refused all the same
    assert got == want or (isinstance(want, tuple) and got[0] is want[0])


@pytest.mark.parametrize("answer, error, match", [
    (sampleset([{0: 1, 5: 0}], [0.0]), ValueError, "variable 5, which was not sent"),
    (PlainSampleSet([{-1: 1}], [0.0], [1]), ValueError, "variable -1"),
    (PlainSampleSet([{0.0: 1}], [0.0], [1]), ValueError, "not an index"),
    (PlainSampleSet([{0: 0.5}], [0.0], [1]), ValueError, "not a 32-bit integer"),
    (PlainSampleSet([{0: 1}, {0: 1}], [0.0], [1, 1]), IndexError, "out of range"),
    (PlainSampleSet([{0: 1}], [0.0], [-1]), ValueError, "negative number of occurrences"),
    (PlainSampleSet([{0: 1}], [0.0], [2 ** 31]), OverflowError, "occurrences out of range"),
    (sampleset([{0: 1}], [0.0], info={"run_time": 1.5}), RuntimeError, "Unable to cast"),
    (PlainSampleSet([{"a": 1}], [0.0], [1]), ValueError,
     "^the sampler answered a variable label that is not an index: 'a'$"),
    (PlainSampleSet([{None: 1}], [0.0], [1]), ValueError, "not an index: None$"),
    (PlainSampleSet([{0: 1, 2: 0}], [0.0], [1]), ValueError,
     r"^the sampler answered variable 2, which was not sent \(the largest index sent is 1\)$"),
    (PlainSampleSet([{True: 1}], [0.0], [1]), ValueError, "not an index: True$"),
    (PlainSampleSet([{0: 2 ** 40}], [0.0], [1]), ValueError,
     "^the sampler answered a value that is not a 32-bit integer: 1099511627776$"),
    (PlainSampleSet([{0: -2 ** 31 - 1}], [0.0], [1]), ValueError, "not a 32-bit integer: -2147483649$"),
    (PlainSampleSet([{0: "1"}], [0.0], [1]), ValueError, "^the sampler answered a value that is not a number: '1'$"),
    (PlainSampleSet([{0: None}], [0.0], [1]), ValueError, "not a number: None$"),
    (PlainSampleSet([{0: 1}], [0.0], [2.5]), ValueError,
     "^the sampler answered a number of occurrences that is not an integer: 2.5$"),
    (PlainSampleSet([{0: 1}], [0.0], [math.nan]), ValueError, "occurrences that is not an integer: nan$"),
    (PlainSampleSet([{0: 1}], [0.0], ["2"]), ValueError,
     "^the sampler answered a number of occurrences that is not a number: '2'$"),
    (PlainSampleSet([{0: 1}], [0.0], [-2.0]), ValueError, "negative number of occurrences: -2.0$"),
    (PlainSampleSet([{0: 1}], [0.0], [-2 ** 70]), ValueError, "negative number of occurrences"),
    (PlainSampleSet([{0: 1}], [0.0], [2.0 ** 31]), OverflowError, "occurrences out of range: 2147483648.0$"),
    (PlainSampleSet([{0: 1}], [0.0], [2 ** 70]), OverflowError, "occurrences out of range"),
])
def test_malformed_sample_sets(ocean, answer, error, match):
    serve(ocean, answer)
    with pytest.raises(error, match=match):
        LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))


# The errors made of a sample set's own contents quote them, and a service
# may have written the token it was sent into an answer.
@pytest.mark.parametrize("answer, error, shown", [
    (PlainSampleSet([{QUOTING: 1}], [0.0], [1]), ValueError, "a variable label that is not an index: '" + MASKED),
    (PlainSampleSet([{0: QUOTING, 4: 1}], [0.0], [1]), ValueError, "a value that is not a number: '" + MASKED),
    (PlainSampleSet([{0: 1, 4: 1}], [0.0], [QUOTING]), ValueError,
     "a number of occurrences that is not a number: '" + MASKED),
    (PlainSampleSet([{0: 1, 4: 1}], [0.0], [2 ** 70]), OverflowError,
     "a number of occurrences out of range: " + str(2 ** 70)),
], ids=["label", "value", "occurrences", "no-credential"])
@pytest.mark.parametrize("client_cls", [DWaveSamplerClient, LeapHybridSamplerClient])
def test_a_malformed_answer_that_quotes_a_credential_shows_it_masked(ocean, answer, error, shown, client_cls):
    serve(ocean, answer)
    c = client_cls(token=TOKEN, solver="DW_2000Q_6" if client_cls is DWaveSamplerClient else "", **ADDRESSES)
    with pytest.raises(error) as info:
        c.solve(BQ)
    assert shows_no_credential(info.value)
    assert str(info.value).startswith("the sampler answered " + shown)


def test_a_value_not_an_integer_is_quoted_with_its_point_under_a_decimal_comma_locale(ocean, decimal_comma_locale):
    serve(ocean, PlainSampleSet([{0: 0.5}], [0.0], [1]))
    with pytest.raises(ValueError, match="^the sampler answered a value that is not a 32-bit integer: 0\\.500000$"):
        LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))


@pytest.mark.parametrize("answer, match", [
    (record_set([0, 1], np.array([[1, 0], [0, 1]], np.int8), np.array([0.0, 1.0]), np.array([1])),
     "^the sampler answered a sample set whose energies and counts differ in length$"),
    (record_set([0, 1], np.array([[1, 0]], np.int8), np.array([0.0]), np.array([1, 1])),
     "^the sampler answered a sample set whose energies and counts differ in length$"),
    (record_set([0, 1], np.zeros((1, 0), np.int8), np.array([0.0]), np.array([1])), "samples do not match"),
    (record_set([0, 1], np.zeros((0,), np.int8), np.array([]), np.array([], np.int64)), "samples do not match"),
    (record_set([0, 1], np.array([[1]], np.int8), np.array([0.0]), np.array([1])),
     "^the sampler answered a sample set whose samples do not match its variables$"),
    (record_set([0, 1], np.array([[1, 0]], np.int8), np.array([0.0, 0.0]), np.array([1, 1])),
     "samples do not match its variables$"),
    (record_set([0, 1], np.array([1, 0], np.int8), np.array([0.0]), np.array([1])), "samples do not match"),
    (record_set([0, 1], np.array([[1, 0, 1]], np.float64), np.array([0.0]), np.array([1])),
     "samples do not match"),
    (record_set([0, 1], np.array([[1, 2 ** 40]], np.int64), np.array([0.0]), np.array([1])),
     "^the sampler answered a value that is not a 32-bit integer: 1099511627776$"),
])
def test_malformed_records(ocean, answer, match):
    serve(ocean, answer)
    with pytest.raises(ValueError, match=match):
        LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0, 1): 1.0}))


def test_a_record_without_variables_or_samples_reads_as_empty_solutions(ocean):
    # no variable, no sample value: each row is a solution without values, whatever the shape of nothing
    serve(ocean, record_set([], np.zeros((2, 0), np.int8), np.array([1.0, 2.0]), np.array([3, 1])),
          record_set([], np.zeros((0,), np.int8), np.array([0.5]), np.array([2])))
    c = LeapHybridSamplerClient(token="t")
    assert [(s.values, s.energy, s.frequency) for s in c.solve(corvane.BinaryPoly({(): 1.0}))] == [
        ([], 2.0, 3), ([], 3.0, 1)]
    assert [(s.values, s.energy, s.frequency) for s in c.solve(corvane.BinaryPoly({(): 1.0}))] == [([], 1.5, 2)]


@pytest.mark.parametrize("problem, sample, match", [
    (corvane.BinaryPoly({(0, 1): 1.0}), {0: 2, 1: 1}, "not 0 or 1: 2"),
    (corvane.BinaryPoly({(0, 1): 1.0}), {0: -1, 1: 1}, "not 0 or 1: -1"),
    (corvane.BinaryPoly({(0, 1): 1.0}), {0: 1, 1: 3}, "not 0 or 1: 3"),  # no mark of a variable left out
    (corvane.IsingIntPoly({(0, 1): 1}), {0: 0, 1: 1}, "not -1 or 1: 0"),
])
@pytest.mark.parametrize("with_record", [True, False], ids=["record", "mappings"])
def test_a_value_no_variable_of_the_problem_takes_is_refused(ocean, problem, sample, match, with_record):
    # Decoded, a binary variable read 2 and an energy was made of it; a 3 read as a variable not reported.
    vartype = dimod.SPIN if isinstance(problem, corvane.IsingIntPoly) else dimod.BINARY
    serve(ocean, sampleset([sample], [0.0], vartype=vartype) if with_record else PlainSampleSet([sample], [0.0], [1]))
    with pytest.raises(ValueError, match=f"^the sampler answered a value that is {match}$"):
        LeapHybridSamplerClient(token="t").solve(problem)


# ---- Python code run while the problem is made or the answer read -----------------------------------

def bqm_sent(ocean, problem):
    LeapHybridSamplerClient(token="t").solve(problem)
    return ocean.calls[-1][1]


@pytest.mark.parametrize("make, change", [
    # the polynomial grows (its storage moves) while its terms are walked
    (lambda: corvane.BinaryPoly({(i, i + 1): 1.0 for i in range(6)}),
     lambda p: p.__iadd__(corvane.BinaryPoly({(i + 1000,): 1.0 for i in range(300)}))),
    # the matrix shrinks while its cells are read
    (lambda: corvane.BinaryMatrix([[1.0] * 8 for _ in range(8)]), lambda m: m.resize(1)),
])
def test_a_problem_changed_while_it_is_sent_goes_as_it_was_or_as_it_became(ocean, make, change):
    for k in range(24):
        problem = make()
        before = bqm_sent(ocean, problem)
        change(problem)
        after = bqm_sent(ocean, problem)
        problem = make()
        collected_during(lambda: change(problem), lambda: bqm_sent(ocean, problem), k)
        assert ocean.calls[-1][1] in (before, after), k


def test_a_sample_whose_label_grows_it_is_read_as_it_was(ocean):
    # The second pass over the sample met 20000 labels the values were not
    # sized for, and wrote past their end.
    class Label:
        calls = 0

        def __init__(self, sample):
            self.sample = sample

        def __index__(self):
            Label.calls += 1
            if Label.calls == 2:
                self.sample.update(dict.fromkeys(range(1, 20000), 1))
            return 0

    sample = {}
    sample[Label(sample)] = 1
    serve(ocean, PlainSampleSet([sample], [0.0], [1]))
    r = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(i, i + 1): 1.0 for i in range(20000)}))
    assert [s.values for s in r] == [[1]]


QPU_TIMING = ["qpu_access_time", "qpu_programming_time", "qpu_sampling_time", "qpu_anneal_time_per_sample",
              "qpu_readout_time_per_sample", "qpu_delay_time_per_sample", "total_post_processing_time",
              "post_processing_overhead_time", "qpu_access_overhead_time"]


def test_timing(ocean):
    # Every field but qpu_access_time, which the third answer leaves out.
    timing = dict.fromkeys([name for name in QPU_TIMING if name != "qpu_access_time"], 2.0)
    serve(ocean, sampleset([{0: 1}], [0.0], info={"timing": dict(timing, qpu_access_time=1999.9)}),
          sampleset([{0: 1}], [0.0]),
          sampleset([{0: 1}], [0.0], info={"timing": timing}),
          sampleset([{0: 1}], [0.0], info={"timing": dict(timing, qpu_access_time=math.nan)}))
    c = chimera_client()
    p = corvane.BinaryPoly({(0,): 1.0})
    r = c.solve(p)
    assert r.timing.qpu_access_time == 1999.9 and r.timing.qpu_programming_time == 2.0
    assert r.annealing_time_ms == 1 and r.timing() == pytest.approx(1.9999)
    r = c.solve(p)
    assert r.timing.qpu_access_time == 0.0 and r.annealing_time_ms == 0
    with pytest.raises(KeyError):
        c.solve(p)
    r = c.solve(p)
    assert math.isnan(r.timing())
    with pytest.raises(ValueError):
        r.annealing_time_ms


def test_every_timing_property_reads_its_own_field(ocean):
    timing = {name: 10.0 + i for i, name in enumerate(QPU_TIMING)}
    serve(ocean, sampleset([{0: 1}], [0.0], info={"timing": timing}),
          sampleset([{0: 1}], [0.0], info={"run_time": 1500, "charge_time": 1600, "qpu_access_time": 40}))
    r = chimera_client().solve(corvane.BinaryPoly({(0,): 1.0}))
    assert {name: getattr(r.timing, name) for name in QPU_TIMING} == timing
    h = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0,): 1.0}))
    assert (h.timing.run_time, h.timing.charge_time, h.timing.qpu_access_time) == (1500, 1600, 40)


@pytest.mark.parametrize("run_time, ms", [
    (1999, 1), (-1999, -1), (9007199254740993001, 9007199254740993), (2**63 - 1, 9223372036854775),
    (-2**63, -9223372036854775),
])
def test_hybrid_run_time_in_whole_milliseconds_is_exact(ocean, run_time, ms):
    serve(ocean, sampleset([{0: 1}], [0.0], info={"run_time": run_time}))
    r = LeapHybridSamplerClient(token="t").solve(corvane.BinaryPoly({(0,): 1.0}))
    assert r.timing.run_time == run_time and r.annealing_time_ms == ms
    assert r.timing() == run_time / 1000


def test_real_mock_sampler_answers(ocean):
    r = chimera_client(num_reads=20).solve(BQ)
    assert sum(s.frequency for s in r) == 20
    best = min(r, key=lambda s: s.energy)
    assert (best.values[0], best.values[4], best.energy) == (0, 1, 4.0)
    assert set(best.values[1:4]) == {3}
    assert r.timing.qpu_access_time > 0


# ---- time-outs -----------------------------------------------------------------------------------

class RequestTimeoutLater(Exception):
    pass


@pytest.mark.parametrize("errors, calls, raised", [
    ([RequestTimeout("t")] * 3, 4, None),
    ([RequestTimeout("t")] * 4, 4, RequestTimeout),
    ([RequestTimeoutLater("t")] * 3, 4, None),
    ([RuntimeError("other")], 1, RuntimeError),
    ([KeyError("k"), RequestTimeout("t")], 1, KeyError),
])
def test_request_timeouts_are_tried_four_times(ocean, errors, calls, raised):
    ocean.errors.extend(errors)
    c = chimera_client()
    if raised:
        with pytest.raises(raised):
            c.solve(BQ)
    else:
        assert len(c.solve(BQ)) > 0
    assert len(ocean.calls) == calls
    assert len(ocean.samplers) == 1


def test_a_retry_sends_the_request_of_the_first_try(ocean):
    # Code run inside the packages (here the sampler itself) changes the
    # client's settings before the request times out: the retry is the same
    # request (a nested solve once sent its own chains in the outer retry).
    c = chimera_client(num_reads=5, chains=[[0, 4]])
    c.solver = "DW_2000Q_6"  # takes chains

    def change_then_time_out(bqm, kw):
        c.parameters.num_reads = 9
        kw["chains"][0].append(1)  # the list it was given, changed in place
        raise RequestTimeout("t")

    ocean.answers.append(change_then_time_out)
    c.solve(BQ)
    retried = ocean.calls[1][2]
    assert (len(ocean.calls), retried["num_reads"], retried["chains"]) == (2, 5, [[0, 4]])
    c.solve(BQ)
    assert last_keywords(ocean)["num_reads"] == 9


# ---- the cached sampler --------------------------------------------------------------------------

def test_sampler_cache_and_setters(ocean):
    c = LeapHybridSamplerClient(token="tok")
    c.solve(BQ)
    c.parameters.time_limit = 3
    c.solve(BQ)
    assert len(ocean.samplers) == 1 and last_keywords(ocean) == {"time_limit": 3.0}
    c.url = c.url  # the same value still drops the sampler
    c.solve(BQ)
    assert len(ocean.samplers) == 2
    copy = corvane.Solver(c).client
    c.token = "other"
    c.solve(BQ)
    assert len(ocean.samplers) == 3 and ocean.samplers[-1]["token"] == "other"
    assert copy.token == "tok"


def test_setter_inside_a_sampling_call(ocean):
    c = chimera_client()

    def answer(bqm, kw):
        c.token = "changed"   # drops the cached sampler while it samples
        gc.collect()
        return sampleset([{0: 1, 4: 0}], [1.0])

    ocean.answers.append(answer)
    assert c.solve(BQ)[0].values[:1] == [1]
    c.solve(BQ)
    assert [s["token"] for s in ocean.samplers] == ["tok", "changed"]


@pytest.mark.parametrize("setting, keyword, value", [
    ("token", "token", "changed"), ("url", "endpoint", "https://other.example/sapi"),
    ("proxy", "proxy", "http://proxy.example:3128"), ("solver", "solver", "DW_2000Q_6"),
])
def test_setter_while_the_sampler_is_built(ocean, setting, keyword, value):
    # The sampler's constructor is Python code, and so may another thread's be:
    # a sampler built from the settings before the change was kept for good.
    c = chimera_client()

    def change():
        ocean.on_build = None
        setattr(c, setting, value)

    ocean.on_build = change
    c.solve(BQ)
    c.solve(BQ)
    c.solve(BQ)
    assert [s[keyword] for s in ocean.samplers][1:] == [value]
    assert ocean.closed == 1


def test_samplers_are_closed_with_their_last_owner(ocean):
    c = LeapHybridSamplerClient(token="tok")
    c.solve(BQ)
    solver = corvane.Solver(c)
    closed = ocean.closed
    del c
    gc.collect()
    assert ocean.closed == closed
    del solver
    gc.collect()
    assert ocean.closed == closed + 1


# The start of a child's code that uses the Ocean stand-ins: this folder on
# the path, the stand-ins installed (`mp`, `ocean`), a problem `BQ` and a
# maker `client` of clients of a solver with stored cliques.
OCEAN_CHILD = """
import sys
sys.path.insert(0, %r)
import pytest
import _ocean_mocks
import dwave.cloud.client
import dwave.system
import corvane
from corvane.client.ocean import DWaveSamplerClient
mp = pytest.MonkeyPatch()
ocean = _ocean_mocks.install(mp)
BQ = corvane.BinaryPoly({(1000, 1004): 2.0, (1004,): -1.0, (): 5.0})
client = lambda: DWaveSamplerClient(token="tok", solver="DW_2000Q_VFYC_6")
""" % os.path.dirname(os.path.abspath(__file__))


# A Ctrl-C that lands in a close() of the packages (which waits for their
# jobs and worker threads) was dropped with close()'s errors: the call went on
# as if none had come, on the solver's road to a sampling it was meant to stop.
CTRL_C_IN_CLOSE = {
    "the default solver looked up": ('c = DWaveSamplerClient(token="tok")', "c.solver", 0),
    "the solvers listed": ('c = DWaveSamplerClient(token="tok")', "c.solver_names", 0),
    "a setter dropping the sampler": ('c = client(); c.solve(BQ)', 'c.token = "other"', 1),
    "the last owner letting go": ("c = client(); c.solve(BQ)", "del c", 1),
    "the solver's qubit count, before the sampling":
        ('s = corvane.Solver(DWaveSamplerClient(token="tok", solver="Advantage_system6.1"))', "s.solve(BQ)", 0),
}


@pytest.mark.parametrize("setup, call, calls", CTRL_C_IN_CLOSE.values(), ids=list(CTRL_C_IN_CLOSE))
def test_a_ctrl_c_in_close_reaches_the_caller(setup, call, calls):
    from _child import run_child

    out = run_child(OCEAN_CHILD + textwrap.dedent("""
        import signal
        signal.signal(signal.SIGINT, signal.default_int_handler)  # whatever the test run was started with
        %s

        def ctrl_c(self, *args, **kwargs):
            signal.raise_signal(signal.SIGINT)  # its handler runs in close()

        dwave.system.DWaveSampler.close = dwave.cloud.Client.close = ctrl_c
        try:
            %s
            for _ in range(100):  # steps of Python code, between which a signal is acted on
                pass
            print("no interrupt")
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
        print(len(ocean.calls))
        """ % (setup, call)))
    assert out.split() == ["KeyboardInterrupt", str(calls)]


# A daemon thread inside a wait of the packages when the interpreter ends (a
# sampler's run, its answer on the way, a solver's look-up, a sampler's
# close(), which its owner's destructor calls and which waits for the
# packages' worker threads): the ending interpreter stops the thread there.
# Unwound, the frames above let the problem's Python objects go without the
# interpreter lock while the interpreter ended (a crash at times), which its
# allocator checks (on here) end as a fatal error every time; through the
# destructor, the process aborted.
CLOSE_ACTIONS = {
    "dropped": "c = client(); c.solve(BQ); del c",
    "token changed": 'c = client(); c.solve(BQ); c.token = "other"',
    "solver looked up": 'c = client(); c.solver = ""; c.solver',
}
WAITS_AT_EXIT = {
    "sample_qubo": ('mp.setattr(Sampler, "sample_qubo", slowly(Sampler.sample_qubo))', "client().solve(BQ)"),
    "sample_ising": ('mp.setattr(Sampler, "sample_ising", slowly(Sampler.sample_ising))', "client().solve(IQ)"),
    "answer_on_the_way": ("ocean.answers.append(answer_later)", "client().solve(BQ)"),
    "solver_look_up": ('mp.setattr(dwave.cloud.client.Client, "get_solvers", slowly(dwave.cloud.client.Client.get_solvers))',
                       'corvane.Solver(DWaveSamplerClient(token="tok", solver="Advantage_system6.1")).solve(BQ)'),
    **{f"close, {how}, {name}": (f"Sampler.close = {how}", action)
       for how in ("staticmethod(slowly(lambda *args: None))", "slowly(lambda *args: None)")
       for name, action in CLOSE_ACTIONS.items()},
}


@pytest.mark.parametrize("setup, call", WAITS_AT_EXIT.values(), ids=list(WAITS_AT_EXIT))
def test_the_interpreter_ends_while_a_daemon_thread_waits_for_the_packages(setup, call):
    from _child import run_child

    out = run_child(OCEAN_CHILD + textwrap.dedent("""
        import threading, time
        import dimod
        Sampler = dwave.system.DWaveSampler
        inside = threading.Event()

        def slowly(f):
            def waits(*args, **kwargs):
                inside.set()
                for _ in range(300):
                    time.sleep(0.01)
                return f(*args, **kwargs)
            return waits

        def answer_later(bqm, keywords):
            # As the samplers answer: a sample set whose first read waits for it.
            answer = slowly(lambda _: dimod.SampleSet.from_samples_bqm({v: 0 for v in bqm.variables}, bqm))
            return dimod.SampleSet.from_future(None, answer)

        %s
        IQ = corvane.IsingPoly({(1000, 1004): 2.0, (1004,): -1.0, (): 5.0})

        def work():
            %s

        threading.Thread(target=work, daemon=True).start()
        inside.wait()
        print("ending")
        """ % (setup, call)), env=dict(os.environ, PYTHONMALLOC="debug"))
    assert out == "ending\n"


@pytest.mark.parametrize("road", ["client", "solver", "solver sharing the client's sampler",
                                  "solver's view of its client", "solver's view of a client it replaced"])
def test_a_sampler_that_refers_back_to_its_owner_is_freed_with_it(ocean, monkeypatch, road):
    # A sampler wrapper that keeps what it was last asked by (or an exception
    # whose traceback holds the caller's frame) makes a cycle through the
    # client's or the solver's sampler, which the collector must see.
    import dwave.system
    sampler_class = dwave.system.DWaveSampler  # the stand-in the fixture installed
    original = sampler_class.sample
    asking = []

    def sample(self, bqm, **kw):
        self.owner = asking[-1]
        return original(self, bqm, **kw)

    # Its close() reads its own state, as the packages' samplers do (they
    # close the cloud client they hold): the collector must not have cleared
    # the sampler by then.
    closed_names = []
    monkeypatch.setattr(sampler_class, "sample", sample)
    monkeypatch.setattr(sampler_class, "close", lambda self: closed_names.append(self.solver.name))
    c = chimera_client()
    owner = c
    if road != "client":
        if road != "solver":
            asking.append(c)
            c.solve(BQ)
        owner = corvane.Solver(c)
    if road.startswith("solver's view"):
        view = owner.client  # shares the solver's client
        asking.append(view)
        assert owner.solve(BQ)
        if road.endswith("replaced"):
            owner.client = LeapHybridSamplerClient(token="tok")  # the view alone holds the old client now
    else:
        view = None
        asking.append(owner)
        assert owner.solve(BQ)
    gone = [weakref.ref(owner), weakref.ref(c)]
    del c, owner, view
    asking.clear()
    gc.collect()
    assert [w() for w in gone] == [None, None]
    assert closed_names == ["DW_2000Q_VFYC_6"]  # the sampler too, closed once by the last of its owners


# ---- solver look-ups -----------------------------------------------------------------------------

@pytest.mark.parametrize("cls, default, names", [
    (DWaveSamplerClient, "Advantage_system4.1", ["Mock_QPU_1"]),
    (LeapHybridSamplerClient, "hybrid_binary_quadratic_model_version2", ["Mock_hybrid_bqm"]),
])
def test_default_solver_and_solver_names(ocean, cls, default, names):
    c = cls()
    assert c.solver is None
    c.token = "tok"
    assert c.solver == default
    c.solver = "named"
    assert c.solver == "named"
    c.solver = ""
    assert c.solver == default
    c.token = ""
    assert c.solver is None
    c.token = "tok"
    assert c.solver_names == names
    assert ocean.cloud[-1][1] == "tok" and ocean.cloud[-1][0].startswith(c.url.rstrip("/"))
    ocean.online_solvers = []
    assert c.solver_names == []


def test_lookups_leave_no_threads_behind(ocean):
    c = DWaveSamplerClient(token="tok")
    c.solver_names
    before = threading.active_count()
    for _ in range(20):
        c.solver_names
        c.solver
    assert threading.active_count() <= before + 2


# ---- the proxy -----------------------------------------------------------------------------------

PROXY_TOKEN = "TSTMRK" + "0123456789abcdef" * 2


@pytest.fixture
def proxy_settings(monkeypatch):
    monkeypatch.setenv("CORVANE_DWAVE_PROXY_TOKEN_MARKER", "TSTMRK")
    monkeypatch.setenv("CORVANE_DWAVE_PROXY_KEY", "ab" * 32)
    monkeypatch.setenv("CORVANE_DWAVE_PROXY_ENDPOINT", "https://proxy.test.example/api/dwave")
    return hashlib.sha256(("ab" * 32 + PROXY_TOKEN).encode()).hexdigest(), "https://proxy.test.example/api/dwave"


def test_proxy_token_on_every_road(ocean, proxy_settings):
    digest, endpoint = proxy_settings
    c = DWaveSamplerClient(token=PROXY_TOKEN, solver="DW_2000Q_VFYC_6")
    c.solve(BQ)
    assert (ocean.samplers[-1]["token"], ocean.samplers[-1]["endpoint"]) == (digest, endpoint)
    c.solver = ""
    c.solver
    assert (ocean.samplers[-1]["token"], ocean.samplers[-1]["endpoint"]) == (digest, endpoint)
    c.solver_names
    base_url, token, _ = ocean.cloud[-1]
    assert token == digest and base_url.startswith(endpoint)
    assert PROXY_TOKEN not in str(ocean.samplers) and PROXY_TOKEN not in str(ocean.cloud)
    c.url = "https://elsewhere.example/sapi"
    c.solver = "DW_2000Q_VFYC_6"
    c.solve(BQ)
    assert (ocean.samplers[-1]["token"], ocean.samplers[-1]["endpoint"]) == (digest, "https://elsewhere.example/sapi")
    l = LeapHybridSamplerClient(token=PROXY_TOKEN)
    l.solve(BQ)
    assert (ocean.samplers[-1]["token"], ocean.samplers[-1]["endpoint"]) == (digest, endpoint)


def test_ordinary_token_goes_unchanged(ocean, proxy_settings):
    c = DWaveSamplerClient(token=PROXY_TOKEN[:-1], solver="DW_2000Q_VFYC_6")
    c.solve(BQ)
    assert ocean.samplers[-1]["token"] == PROXY_TOKEN[:-1] and ocean.samplers[-1]["endpoint"] == c.url


@pytest.mark.parametrize("client_cls", [DWaveSamplerClient, LeapHybridSamplerClient])
def test_empty_deployment_settings_count_as_unset(ocean, monkeypatch, client_cls):
    # An empty marker would mark every token of a proxy token's length, and an
    # empty endpoint is no address.
    for name in ("CORVANE_DWAVE_PROXY_TOKEN_MARKER", "CORVANE_DWAVE_PROXY_KEY", "CORVANE_DWAVE_PROXY_ENDPOINT",
                 "CORVANE_DWAVE_SAPI_ENDPOINT"):
        monkeypatch.setenv(name, "")
    token = "0123456789abcdef" * 2 + "012345"  # as long as a proxy token, without the marker
    c = client_cls(token=token)
    if client_cls is DWaveSamplerClient:
        c.solver = "DW_2000Q_VFYC_6"
    assert c.url == "https://sapi.dwave.example/sapi"
    c.solve(BQ)
    assert (ocean.samplers[-1]["token"], ocean.samplers[-1]["endpoint"]) == (token, "https://sapi.dwave.example/sapi")
