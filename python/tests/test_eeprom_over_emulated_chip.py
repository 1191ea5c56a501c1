"""The EEPROM from Python over the libftdi adapter and the emulated chip: the
change takes effect at the next power-up, and a refused write raises."""

import os


def test_set_fifo_mode_makes_the_next_power_up_a_fifo(scripts, tmp_path):
    image = str(tmp_path / "chip.img")
    changed = scripts.emulated("""
        import os, fifo_setup
        os.chdir(%r)
        with fifo_setup.Device() as d:
            print(d.eeprom()["channels"][0]["type"])
        print(fifo_setup.set_fifo_mode()["words_written"])
        """ % str(tmp_path), ["--eeprom", "uart", "--eeprom-out", image])
    assert changed.returncode == 0, changed.stderr.decode()
    assert changed.stdout == b"UART\n[0, 127]\n"
    after = scripts.emulated("""
        import fifo_setup
        with fifo_setup.Device() as d:
            f = d.eeprom()
        print(f["fifo_ready"], f["channels"][0]["type"], f["serial"])
        """, ["--eeprom", image])
    assert after.returncode == 0, after.stderr.decode()
    assert after.stdout == b"True 245 FIFO FTWMPJZD\n"


def test_a_stalled_write_raises_with_the_backup(scripts, tmp_path):
    backup = str(tmp_path / "saved.bin")
    failed = scripts.emulated("""
        import fifo_setup
        try:
            fifo_setup.set_fifo_mode(backup=%r)
        except fifo_setup.EepromError as error:
            print(error.status, error.words_written, error.backup)
        """ % backup, ["--eeprom", "uart", "--fault", "request=0x91:stall@2"])
    assert failed.returncode == 0, failed.stderr.decode()
    assert failed.stdout.decode() == "4 [0] %s\n" % backup
    assert os.path.getsize(backup) == 256
