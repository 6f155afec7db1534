// The file window's links to the capability channel: between two copies that both have the
// capabilities, each stream is checked end to end by its digest, and a cut one goes on where
// it stopped; and a folder goes with each file's path under it. What the file side hands out goes
// over the channel, and what the channel brings goes to the file side.
#pragma once

class CapabilityChannel;
class TFSForm;

void linkFilesToChannel(CapabilityChannel& channel, TFSForm& files);
// Undoes linkFilesToChannel, so neither calls into the other any more.
void unlinkFilesFromChannel(CapabilityChannel& channel, TFSForm& files);
