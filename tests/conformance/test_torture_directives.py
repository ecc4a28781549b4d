#!/usr/bin/env python3
"""How the conformance runner reads the torture tests' directives: target
selectors, option conditions of dg-skip-if, effective targets, stack sizes
and the ieee .x files, on fixtures written the way GCC's tests write them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import torture_directives as td  # noqa: E402


def plan(text, level="-O2", hard=True, x=None):
    return td.plan_test(text, [level], hard, ["-w"], x)


class Directives(unittest.TestCase):
    def test_skip_if_by_target_and_options(self):
        cases = [
            # (directive, optimisation level, skipped)
            ('/* { dg-skip-if "higher opt" { *-*-* } "-O1" "" } */', "-O1", True),
            ('/* { dg-skip-if "higher opt" { *-*-* } "-O1" "" } */', "-O2", False),
            ('/* { dg-skip-if "requires alloca" { ! alloca } { "-O0" } { "" } } */', "-O0", False),
            ('/* { dg-skip-if "" { ! { i?86-*-* x86_64-*-* } } } */', "-O2", True),
            ('/* { dg-skip-if "x86 only" { i?86-*-* x86_64-*-* } } */', "-O2", False),
            ('/* { dg-skip-if "PTX bug" { nvptx-*-* } { "-O0" } { "" } } */', "-O0", False),
            ('/* { dg-skip-if "frame ptr" { *-*-* } "-fomit-frame-pointer" "" } */', "-O2", False),
            ('/* { dg-skip-if "requires io" { freestanding } } */', "-O2", False),
            ('/* { dg-skip-if "any" { *-*-* } { "*" } { "-O2" } } */', "-O2", False),
            ('/* { dg-skip-if "any" { *-*-* } { "*" } { "-O2" } } */', "-Os", True),
        ]
        for text, level, skipped in cases:
            with self.subTest(text=text, level=level):
                self.assertEqual(plan(text, level).skip is not None, skipped)

    def test_options_apply_only_to_their_targets(self):
        self.assertEqual(plan('/* { dg-options "-fwrapv" } */').options, ["-fwrapv"])
        self.assertEqual(plan('/* { dg-options { "-fwrapv" } } */').options, ["-fwrapv"])
        self.assertEqual(plan('/* { dg-options "-mno-eabi" { target powerpc-*-eabi* } } */').options, ["-mno-eabi"])
        self.assertIsNone(plan('/* { dg-options "-mpc64"  { target { i?86-*-* x86_64-*-* } } } */').options)
        self.assertEqual(plan('/* { dg-additional-options "-DSIGNAL_SUPPRESS" { target { ! signal } } } */')
                         .additional, [])
        self.assertEqual(plan('/* { dg-additional-options "-fmodulo-sched -fno-dce" } */').additional,
                         ["-fmodulo-sched", "-fno-dce"])

    def test_effective_targets_and_stack_sizes(self):
        self.assertEqual(plan("/* { dg-require-effective-target int128 } */").skip, "requires int128")
        self.assertIsNone(plan("/* { dg-require-effective-target trampolines } */").skip)
        self.assertIsNone(plan('/* { dg-require-stack-size "0x80100" } */').skip)
        self.assertIsNotNone(plan('/* { dg-require-stack-size "9000000 * 2" } */').skip)
        self.assertEqual(plan("/* { dg-require-effective-target hard_float } */", hard=False).skip,
                         "requires hard_float")

    def test_ieee_x_files(self):
        cases = [
            ('lappend additional_flags "-fno-trapping-math"\nreturn 0\n', False, ["-fno-trapping-math"]),
            ('if [istarget "avr-*-*"] {\n    # doubles are floats\n    return 1\n}\nreturn 0\n', False, []),
            ('if [istarget "powerpc-*-*"] {\n    return 1\n}\nreturn 0\n', True, []),
            ('if { [check_effective_target_c99_runtime] } {\n    return 0\n}\nreturn 1\n', False, []),
            ('if { [istarget "tic6x-*-*"] && [check_effective_target_ti_c67x] } {\n'
             '    set torture_execute_xfail "tic6x-*-*"\n    return 1\n}\nreturn 0\n', False, []),
            ('if { [check_effective_target_newlib_nano_io] } {\n'
             '    lappend additional_flags "-Wl,-u,_printf_float"\n}\nreturn 0\n', False, []),
        ]
        for text, skipped, flags in cases:
            with self.subTest(text=text):
                p = plan("int main(void) { return 0; }", x=text)
                self.assertEqual(p.skip is not None, skipped)
                self.assertEqual(p.additional, flags)


if __name__ == "__main__":
    unittest.main()
