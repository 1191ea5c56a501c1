"""fifo_setup.devices() over the simulated driver: the fields fifo-list --json gives."""

import json
import os
import subprocess

import pytest

LIST = os.environ["FIFO_LIST"]
BENCH = ("device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h;device=,eeprom=blank;"
         "device=FT4DDDDD,held=1")


def devices(scripts, scenario):
    finished = scripts.sim("""
        import json, fifo_setup
        print(json.dumps(fifo_setup.devices()))
        """, scenario)
    assert finished.returncode == 0, finished.stderr.decode()
    return json.loads(finished.stdout)


def listed(scenario):
    env = dict(os.environ, LD_LIBRARY_PATH=os.environ["FIFO_SIM_DIR"], FIFO_SIM_SCENARIO=scenario)
    finished = subprocess.run([LIST, "--json"], env=env, capture_output=True, timeout=60)
    assert finished.returncode in (0, 1, 2), finished.stderr.decode()
    return json.loads(finished.stdout)


@pytest.mark.parametrize("scenario", [BENCH, "", "device=,chip=ft2232h,eeprom=blank"],
                         ids=["bench", "empty", "blank_dual"])
def test_the_same_boards_and_fields_as_fifo_list_json(scripts, scenario):
    assert devices(scripts, scenario) == listed(scenario)


def test_each_board_and_its_fields(scripts):
    boards = devices(scripts, BENCH)
    assert [b["serial"] for b in boards] == ["FT1AAAAA", "FT2BBBBB", "", ""]
    assert [b["mode"] for b in boards] == ["UART", "245 FIFO", "blank", "unknown"]
    assert [b["ready"] for b in boards] == [False, True, False, False]
    assert boards[1] == {
        "serial": "FT2BBBBB", "chip": "FT2232H", "description": "Dual RS232-HS",
        "channels": ["FT2BBBBBA", "FT2BBBBBB"], "location": "1-3", "mode": "245 FIFO",
        "holder": "nobody", "tty": None, "access": True, "ready": True, "next": None}
    assert boards[0]["next"] == ("make channel A a 245 FIFO: 'fifo-eeprom --serial FT1AAAAA "
                                 "--set-fifo', then replug the board")
    assert boards[3]["holder"] == "another program"
    assert boards[3]["channels"] == []


@pytest.mark.parametrize("call", ["FT_CreateDeviceInfoList", "FT_GetDeviceInfoList"])
def test_a_list_that_cannot_be_read_raises_driver_error(scripts, call):
    finished = scripts.sim("""
        import fifo_setup
        try:
            fifo_setup.devices()
        except fifo_setup.DriverError as error:
            print(error.operation, error.name)
        """, "device=FT1AAAAA;fail=%s:FT_IO_ERROR" % call)
    assert finished.returncode == 0, finished.stderr.decode()
    assert finished.stdout.decode() == call + " FT_IO_ERROR\n"


# A script picks the board that is ready, by what devices() says, and
# opens it by its channel A's name.
def test_a_script_opens_the_ready_board_it_found(scripts):
    finished = scripts.sim("""
        import fifo_setup
        ready = [b for b in fifo_setup.devices() if b["ready"]]
        with fifo_setup.Device(ready[0]["channels"][0]) as d:
            d.configure(strict=True)
            print(d.serial, d.write(b"ping"), d.read(4))
        """, "device=FT1AAAAA,eeprom=uart;device=FT2BBBBB,chip=ft2232h;loopback")
    assert finished.returncode == 0, finished.stderr.decode()
    assert finished.stdout.decode() == "FT2BBBBBA 4 b'ping'\n"
