#pragma once

// The names the settings, data and cache folders are made of; plain C, as
// the front end's launcher (cli/launcher.c) finds the cache folder by them.
#define TALLOWMERE_ORGANIZATION_NAME "Kestrawn"
#define TALLOWMERE_APPLICATION_NAME "Tallowmere Pro"
