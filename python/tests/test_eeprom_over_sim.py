"""The EEPROM from Python over the simulated driver, its image kept in a file
so that it outlives each script as a chip's does."""

import glob
import os

import pytest

FIELDS = """
    import fifo_setup
    with fifo_setup.Device() as d:
        f = d.eeprom()
    print(f["words"], f["blank"], f["checksum_ok"], f["fifo_ready"], f["chip"])
    print(f["serial"], f["product"], f["channels"])
    """


def scenario(tmp_path, image, fault=None):
    text = "device=FTWMPJZD;eeprom-file=%s;eeprom=%s" % (tmp_path / "chip.img", image)
    return text + (";fail=" + fault if fault else "")


def lines(process):
    assert process.returncode == 0, process.stderr.decode()
    return process.stdout.decode().split("\n")[:-1]


@pytest.mark.parametrize("image, ready, channel", [
    ("fifo", "True", "245 FIFO"), ("uart", "False", "UART")])
def test_eeprom_decodes_the_fields(scripts, tmp_path, image, ready, channel):
    assert lines(scripts.sim(FIELDS, scenario(tmp_path, image))) == [
        "128 False True %s FT232H" % ready,
        "FTWMPJZD FT232H [{'type': '%s', 'driver': 'D2XX'}]" % channel]


def test_set_fifo_mode_backs_up_writes_two_words_and_then_nothing(scripts, tmp_path):
    run = """
        import os, fifo_setup
        os.chdir(%r)
        result = fifo_setup.set_fifo_mode()
        print(result["words_written"], result["opened_by_description"])
        print(result["backup"] is None or os.path.getsize(result["backup"]))
        """ % str(tmp_path)
    assert lines(scripts.sim(run, scenario(tmp_path, "uart"))) == ["[0, 127] None", "256"]
    out = lines(scripts.sim(FIELDS, scenario(tmp_path, "uart")))
    assert out[0] == "128 False True True FT232H"
    assert lines(scripts.sim(run, scenario(tmp_path, "uart"))) == ["[] None", "True"]
    assert len(glob.glob(str(tmp_path / "fifo-eeprom-FTWMPJZD-*.bin"))) == 1


@pytest.mark.parametrize("position, written", [(1, "[]"), (2, "[0]")])
def test_a_failed_write_raises_and_names_the_words_and_the_backup(
        scripts, tmp_path, position, written):
    out = lines(scripts.sim("""
        import fifo_setup
        try:
            fifo_setup.set_fifo_mode(backup=%r)
        except fifo_setup.EepromError as error:
            print(error.status, error.words_written, error.backup == %r)
            print("is in " + error.backup in str(error), "now a 245 FIFO" in str(error))
        """ % ((str(tmp_path / "saved.bin"),) * 2),
        scenario(tmp_path, "uart", "FT_WriteEE@%d:FT_IO_ERROR" % position)))
    assert out == ["4 %s True" % written, "True False"]
    assert os.path.getsize(tmp_path / "saved.bin") == 256


def test_a_blank_eeprom_is_refused_and_written_whole_with_init(scripts, tmp_path):
    run = """
        import os, fifo_setup
        os.chdir(%r)
        try:
            print(fifo_setup.set_fifo_mode(init=%s, size=%s)["opened_by_description"])
        except fifo_setup.EepromError as error:
            print(error.status, error.backup, error.words_written, "whatever its size" in str(error))
        """
    blank = scenario(tmp_path, "blank")
    assert lines(scripts.sim(run % (str(tmp_path), False, None), blank)) == ["3 None [] False"]
    # A blank EEPROM tells no size: init without one is refused.
    assert lines(scripts.sim(run % (str(tmp_path), True, None), blank)) == ["3 None [] True"]
    assert lines(scripts.sim(run % (str(tmp_path), True, 128), blank)) == ["Single RS232-HS"]
    assert lines(scripts.sim(FIELDS, blank)) == [
        "128 False True True FT232H", "FTWMPJZD FT232H [{'type': '245 FIFO', 'driver': 'D2XX'}]"]


def test_no_board_raises_driver_error(scripts, tmp_path):
    out = lines(scripts.sim("""
        import fifo_setup
        try:
            fifo_setup.set_fifo_mode("OTHER")
        except fifo_setup.DriverError as error:
            print(error.operation, error.name)
        """, scenario(tmp_path, "fifo")))
    assert out == ["FT_OpenEx FT_DEVICE_NOT_FOUND"]
