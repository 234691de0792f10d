// `qfm3boot` run as a user runs it: its usage and version on standard output, every error under
// its name, SYSTEM.INI files it refuses before booting, and the warnings a boot gives for values
// the driver did not take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_process.h"

namespace {

using qfm3_tools_test::EveryLineStartsWith;
using qfm3_tools_test::RunTool;
using qfm3_tools_test::ToolRun;

class Qfm3bootCli : public testing::Test {
 protected:
  Qfm3bootCli() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qfm3boot-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
  }
  ~Qfm3bootCli() override { std::filesystem::remove_all(dir_); }

  std::string Ini(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  ToolRun Boot(const std::vector<std::string>& args) const { return RunTool(QFM3BOOT_EXE, args, dir_); }

  std::filesystem::path dir_;
};

TEST_F(Qfm3bootCli, HelpAndVersionGoToStandardOutput) {
  const ToolRun help = Boot({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: qfm3boot [--route cm|pnpbios|isapnp|firstgen] [SYSTEM.INI]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("isapnp (neither; the driver wakes the chip itself; the\n                default)"),
            std::string::npos)
      << help.out;
  EXPECT_EQ(help.err, "");
  const ToolRun version = Boot({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("qfm3boot ") + QFM3_VERSION + "\n");
  EXPECT_EQ(version.err, "");
}

TEST_F(Qfm3bootCli, CommandLineErrorsSayWhatUnderTheToolsName) {
  const std::string ini = Ini("a.ini", "[QFM3CV.DRV]\n");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "qfm3boot: unknown option '--bogus'"},
      {{"--route"}, "qfm3boot: --route needs a name: cm, pnpbios, isapnp or firstgen"},
      {{"--route", "bios"}, "qfm3boot: unknown route 'bios'"},
      {{"--route=bios"}, "qfm3boot: unknown route 'bios'"},
      {{ini, ini}, "qfm3boot: one SYSTEM.INI only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = Boot(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("qfm3boot --help shows the usage"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A SYSTEM.INI that is far too large or has an endless line is refused before the boot, read no
// further than a SYSTEM.INI may be long.
TEST_F(Qfm3bootCli, SystemIniFilesThatCannotBeOneAreRefused) {
  std::filesystem::create_directory(dir_ / "folder");
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {Ini("large.ini", "[QFM3CV.DRV]\n" + std::string(1 << 20, '\n')), "large.ini: more than 1048576 bytes, too large for a SYSTEM.INI"},
      {Ini("line.ini", "[QFM3CV.DRV]\nWSSAddress=" + std::string(100000, '5') + "\n"),
       "line.ini: line 2 is longer than 4096 bytes, too long for a SYSTEM.INI"},
      {(dir_ / "folder").string(), "folder: is a directory, not a SYSTEM.INI"},
      {(dir_ / "absent.ini").string(), "absent.ini: cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const ToolRun run = Boot({c.path});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("qfm3boot: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// `qfm3boot /dev/zero` used to read without end and abort with std::bad_alloc.
TEST_F(Qfm3bootCli, ADeviceWithoutEndIsRefused) {
  const std::string zero = (dir_ / "zero").string();
  if (mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
  const ToolRun run = Boot({zero});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "qfm3boot: " + zero + ": more than 1048576 bytes, too large for a SYSTEM.INI\n");
}

// What the driver did not take is said, with the key and the value as written, and the boot
// goes on with what it did take.
TEST_F(Qfm3bootCli, SettingsTheDriverDidNotTakeAreWarnedAbout) {
  const struct {
    const char* keys;
    std::vector<const char*> warnings;  // in order, each a line of standard error
    const char* reports;                // a line of standard output
  } cases[] = {
      {"MPUAddress=-816\n",
       {"SYSTEM.INI [QFM3CV.DRV] MPUAddress=-816 is not a value the driver can take; the default is used"},
       "MPU-401 330 irq 5\n"},
      {"WSSAddress=555555555555555555555\n",
       {"SYSTEM.INI [QFM3CV.DRV] WSSAddress=555555555555555555555 is not a value the driver can take"},
       "codec 530 irq 10 dma 0/1\n"},
      {"WSSAdress=1332\nSBInterupt=7\n",
       {"SYSTEM.INI [QFM3CV.DRV] SBInterupt is not a key the driver knows; it is ignored",
        "SYSTEM.INI [QFM3CV.DRV] WSSAdress is not a key the driver knows; it is ignored"},
       "codec 530 irq 10"},
      {"WSSInterrupt=2\nMPUInterrupt=2\nSBInterrupt=2\n",
       {"WSSInterrupt=2: line 2 is none the codec can use; the codec is off",
        "MPUInterrupt=2: line 2 is none the MPU-401 can use; the MPU-401 is off",
        "SBInterrupt=2: line 2 is none the Sound Blaster can use; the Sound Blaster is off"},
       "codec 000 irq -1 dma -1/-1 (off)\n"},
      {"WSSDMADAC=4\n", {"WSSDMADAC=4: DMA channel 4 is none the codec can use; the codec is off"}, "(off)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const ToolRun run = Boot({Ini("system.ini", std::string("[QFM3CV.DRV]\n") + c.keys)});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(EveryLineStartsWith(run.err, "qfm3boot: warning: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), long(c.warnings.size())) << run.err;
    size_t at = 0;
    for (const char* w : c.warnings) {
      at = run.err.find(w, at);
      EXPECT_NE(at, std::string::npos) << w << "\n" << run.err;
    }
    EXPECT_NE(run.out.find(c.reports), std::string::npos) << run.out;
  }
}

}  // namespace
