ardour {
	["type"]    = "dsp",
	name        = "Thornvale Test Bursts",
	category    = "Utility",
	license     = "GPL-3.0",
	author      = "Marrowfield",
	description = [[What the guitar track of the Ardour test records (tests/Ardour): tone bursts, left and right taking turns, quiet and loud by turns, made while the transport rolls.]]
}

-- Every 12000 samples (a quarter of a second at 48 kHz) the left channel sounds 480 Hz from
-- sample 1200 and the right one 300 Hz from sample 7200, each for 4000 samples, starting at a
-- crest (a step out of silence marks where a burst starts, to the sample). Periods 0, 2, ... are
-- quiet (-30.5 dBFS), 1, 3, ... loud (-12 dBFS); after eight periods: silence. The count starts
-- with each roll, so every take of it is the same. The first burst comes 25 ms into the roll,
-- clear of the fade Ardour gives a track's output as the transport starts.

local period, length, periods = 12000, 4000, 8
local starts = { 1200, 7200 }
local cycles = { 100, 160 }       -- samples per cycle of 480 and 300 Hz at 48 kHz
local levels = { 0.03, 0.25 }
local rolled = 0

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_run (ins, outs, n_samples)
	if not Session:transport_rolling () then rolled = 0 end

	for c = 1, 2 do
		local out = outs[c]:array ()
		for i = 1, n_samples do
			local n = rolled + i - 1
			local p = n % period - starts[c]
			local v = 0
			if n < period * periods and p >= 0 and p < length then
				v = levels[(n // period) % 2 + 1] * math.cos (2 * math.pi * p / cycles[c])
			end
			out[i] = v
		end
	end

	if Session:transport_rolling () then rolled = rolled + n_samples end
end
