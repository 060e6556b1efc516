/* The Yexa core library, libyexa-2.0. */
#ifndef YEXA_H
#define YEXA_H

#include <yexa/ytypes.h>
#include <yexa/ymem.h>
#include <yexa/yquark.h>
#include <yexa/yerror.h>
#include <yexa/ystrfuncs.h>
#include <yexa/ystring.h>
#include <yexa/ylog.h>
#include <yexa/ybytes.h>
#include <yexa/yvarianttype.h>
#include <yexa/yvariant.h>
#include <yexa/yoption.h>
#include <yexa/ymarkup.h>
#include <yexa/ykeyfile.h>
#include <yexa/yi18n.h>
#include <yexa/yfileutils.h>
#include <yexa/yspawn.h>
#include <yexa/ymain.h>
#include <yexa/yiochannel.h>
#include <yexa/ytimer.h>
#include <yexa/yshell.h>
#include <yexa/yunix.h>
#include <yexa/yscanner.h>
#include <yexa/ytestutils.h>

#endif
