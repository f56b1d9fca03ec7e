"""Every routine of the routine table through sondrel.call and through the command, on
the same inputs and options: the same result names in the same order, the same values
to the last bit (doubles round-trip in the command's JSON), and the same events in the
same order (warnings, display, trace and debug lines against the command's standard
error).
"""
import json

import pytest

import sondrel
from conftest import captured_events, event_lines, to_json_result
from routine_inputs import routine_cases

CASES = routine_cases()


def test_every_routine_of_the_table_has_inputs_here():
    names = {r["name"] for r in sondrel.routines()}
    assert sorted(names - set(CASES)) == [], "routines without a case in routine_inputs.py"
    assert sorted(set(CASES) - names) == [], "cases for routines the table does not have"


@pytest.mark.parametrize("routine,inputs,options",
                         [(name, inputs, options) for name, cases in CASES.items() for inputs, options in cases],
                         ids=[f"{name}-{k}" for name, cases in CASES.items() for k in range(len(cases))])
def test_the_module_answers_as_the_command(run_command, routine, inputs, options):
    status, out, err = run_command(routine, inputs, options)
    assert status == 0, err
    with captured_events() as caught:
        results = sondrel.call(routine, *inputs, **options)
    # json.dumps writes each double with its shortest exact text, and -0.0 as such.
    assert json.dumps({name: to_json_result(v) for name, v in results.items()}) == json.dumps(json.loads(out))
    assert event_lines(caught) == err
