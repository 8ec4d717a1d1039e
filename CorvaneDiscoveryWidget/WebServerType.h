// The kind of a discovered web service, as the device list tells them apart.
#pragma once

enum EWebServerType : int {
  eWebServerTarvi = 1,
  eWebServerTarviMaintenance = 2,
  eWebServerZobe = 3,
  eWebServerZobeMaintenance = 4,
  eWebServerTAVRO = 5,
  eWebServerTAVROMaintenance = 6,
  eWebServerKelvaroc = 7,
  eWebServerAsio = 8,
  eWebServerCoreAudio = 9,
  eWebServerRavenna = 10,
  eWebServerGravlin = 11,
  eWebServerTiberox = 12,
  eWebServerQuvex = 13,
  eWebServerYselvar = 14,
  eWebServerOther = 15,
};
