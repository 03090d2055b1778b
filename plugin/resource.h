// SPDX-License-Identifier: MIT
/* Ids of the settings dialog and its controls; read by the resource compiler
 * as well, so plain C preprocessor only. */
#ifndef QEL_PLUGIN_RESOURCE_H
#define QEL_PLUGIN_RESOURCE_H

#define IDD_SETTINGS 101
#define IDC_RATE 1000
#define IDC_MONO 1001
#define IDC_INTERPOLATION 1002
#define IDC_FILTER 1003
#define IDC_LOOP 1005
#define IDC_PAN 1007
#define IDC_AMPLIFY 1008
#define IDC_FORMATS 1009
#define IDC_SELECT_ALL 1010
#define IDC_DESELECT_ALL 1011

#endif
