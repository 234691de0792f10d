// The PnP BIOS path: the installation structure in the BIOS area, the node count and get-node
// calls through the BIOS's 16-bit protected-mode entry, and the walk of a node's resource data
// into ConfigBuffer.
#pragma once
#include <cstdint>

namespace vqfm3cv {

class Vqfm3cv;

// Offsets in the installation structure; the fields the driver reads end at kPnpHeaderMinLength.
inline constexpr uint32_t kPnpHeaderLength = 0x05;
inline constexpr uint32_t kPnpHeaderEntryOffset = 0x11;
inline constexpr uint32_t kPnpHeaderCodeBase = 0x13;
inline constexpr uint32_t kPnpHeaderDataBase = 0x1D;
inline constexpr uint32_t kPnpHeaderMinLength = 0x21;

// Offsets in a device node.
inline constexpr uint32_t kNodeSize = 0x00;
inline constexpr uint32_t kNodeProductId = 0x03;
inline constexpr uint32_t kNodeResources = 0x0C;

uint32_t PnpBiosNodeCount(Vqfm3cv& d);
void PnpBiosGetNode(Vqfm3cv& d);
bool PnpBiosFindNode(Vqfm3cv& d, uint32_t id);
void ParseNodeResources(Vqfm3cv& d);

}  // namespace vqfm3cv
