// The register description ppcsim gives GDB (qXfer:features:read), which
// fixes the register numbers of the g/p packets: r0-r31 (0-31, 32 bits),
// f0-f31 (32-63, 64 bits), pc, msr, cr, lr, ctr, xer (64-69), fpscr (70).
#pragma once

#include <string>

namespace ppcsim::gdb {

inline constexpr int kRegPc = 64, kRegMsr = 65, kRegCr = 66, kRegLr = 67, kRegCtr = 68, kRegXer = 69, kRegFpscr = 70,
                     kRegCount = 71;

inline std::string target_xml() {
  std::string core, fpu;
  for (int k = 0; k < 32; ++k)
    core += "<reg name=\"r" + std::to_string(k) + "\" bitsize=\"32\" type=\"uint32\" regnum=\"" + std::to_string(k) +
            "\"/>";
  core +=
      "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"64\"/>"
      "<reg name=\"msr\" bitsize=\"32\" type=\"uint32\"/>"
      "<reg name=\"cr\" bitsize=\"32\" type=\"uint32\"/>"
      "<reg name=\"lr\" bitsize=\"32\" type=\"code_ptr\"/>"
      "<reg name=\"ctr\" bitsize=\"32\" type=\"uint32\"/>"
      "<reg name=\"xer\" bitsize=\"32\" type=\"uint32\"/>";
  for (int k = 0; k < 32; ++k)
    fpu += "<reg name=\"f" + std::to_string(k) + "\" bitsize=\"64\" type=\"ieee_double\" regnum=\"" +
           std::to_string(32 + k) + "\"/>";
  fpu += "<reg name=\"fpscr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>";
  return "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\"><target version=\"1.0\">"
         "<architecture>powerpc:common</architecture>"
         "<feature name=\"org.gnu.gdb.power.core\">" +
         core + "</feature><feature name=\"org.gnu.gdb.power.fpu\">" + fpu + "</feature></target>";
}

}  // namespace ppcsim::gdb
