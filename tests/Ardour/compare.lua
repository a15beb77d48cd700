-- What the plug-in made of the guitar take (bursts.lua) in Ardour's export and in the real-time
-- pass the play step recorded (see run-session.sh). Plain Lua: ardour7-lua only runs it.
--
--   ardour7-lua compare.lua <format> <take L.wav> <take R.wav> <export.wav> <pass L.wav> <pass R.wav> clean|disturbed
--
-- "disturbed": the plug-in logged that its stream started again during the real-time pass.
--
-- Prints the figures, and an "ok: ..." or "FAILED: ..." line for each check.

local format, takeL, takeR, exportFile, passL, passR, passState = table.unpack (arg)
local passClean = passState == "clean"

local function check (what, good)
	print ((good and "ok: " or "FAILED: ") .. format .. ": " .. what)
end

-- A WAV file's channels (16/24/32-bit integer or 32-bit float) as arrays of numbers, 1-based.
local function readWav (path)
	local f = io.open (path, "rb")
	if not f then return nil end
	local d = f:read ("a"); f:close ()
	if d:sub (1, 4) ~= "RIFF" or d:sub (9, 12) ~= "WAVE" then return nil end
	local pos, kind, channels, bits = 13
	while pos + 8 <= #d do
		local id, size = string.unpack ("<c4I4", d, pos)
		local body = pos + 8
		if id == "fmt " then
			kind, channels = string.unpack ("<I2I2", d, body)
			bits = string.unpack ("<I2", d, body + 14)
			if kind == 0xFFFE then kind = string.unpack ("<I2", d, body + 24) end
		elseif id == "data" and channels then
			local width = bits // 8
			local frames = math.min (size, #d - body + 1) // (width * channels)
			local code = kind == 3 and "<f" or ("<i" .. width)
			local scale = kind == 3 and 1 or 1 / (1 << (bits - 1))
			local out = {}
			for c = 1, channels do out[c] = {} end
			local p = body
			for i = 1, frames do
				for c = 1, channels do out[c][i] = string.unpack (code, d, p) * scale; p = p + width end
			end
			return out
		end
		pos = body + size + (size % 2)
	end
	return nil
end

local function mono (path) local w = readWav (path); return w and w[1] end

local take = { mono (takeL), mono (takeR) }
local export = readWav (exportFile) or {}
local pass = { mono (passL), mono (passR) }
if not (take[1] and take[2] and export[1] and export[2] and pass[1] and pass[2]) then
	check ("the take, the export and the real-time pass are readable WAV files", false)
	return
end

-- As bursts.lua makes them: samples per cycle of each channel's tone, bursts of 4000 samples,
-- eight a channel, quiet and loud by turns.
local cycle = { 100, 160 }
local burstLength, bursts = 4000, 8
local channelName = { "L", "R" }

-- Where bursts start: the first sample above the threshold after at least 1000 below it, or
-- after none but the start of the file.
local function onsets (x, threshold)
	local found, lastAbove = {}, -math.huge
	for i = 1, #x do
		if math.abs (x[i]) > threshold then
			if i - lastAbove > 1000 then found[#found + 1] = i end
			lastAbove = i
		end
	end
	return found
end

-- For each burst of the take, where the same burst starts in y (nil where y has none within
-- half a burst period), as an offset in samples (y - take).
local function offsets (takeOnsets, y)
	local found, result = onsets (y, 0.01), {}
	for k, t in ipairs (takeOnsets) do
		for _, o in ipairs (found) do
			if math.abs (o - t) < 6000 then result[k] = o - t; break end
		end
	end
	return result
end

local function range (list)
	local lo, hi
	for _, v in pairs (list) do lo = math.min (lo or v, v); hi = math.max (hi or v, v) end
	return lo, hi
end

local function dB (ratio) return 10 * math.log (math.max (ratio, 1e-30), 10) end

-- How far the burst starting at `at` is from a pure tone of the channel's frequency: the energy
-- that is not the fundamental against the fundamental's, in dB, over the last 3200 samples of the
-- burst (a whole number of cycles), and its RMS level.
local function burstTone (x, at, c)
	local n, a, b, energy = 3200, 0, 0, 0
	for i = 0, n - 1 do
		local v = x[at + burstLength - n + i] or 0
		local phase = 2 * math.pi * i / cycle[c]
		a = a + v * math.cos (phase); b = b + v * math.sin (phase)
		energy = energy + v * v
	end
	local fundamental = 2 * (a * a + b * b) / n
	return dB ((energy - fundamental) / fundamental), dB (energy / n)
end

local allInPlace, everyBurstFuzzed, startsFuzzed, takeClean = true, true, true, true
local exportOffsets = {}

for c = 1, 2 do
	local starts = onsets (take[c], 0.015)
	if #starts ~= bursts then
		check ("the take holds " .. bursts .. " bursts on " .. channelName[c] .. " (found " .. #starts .. ")", false)
		return
	end

	-- The export: every burst where the take has it, to the sample. Offline the stream's ratios
	-- are exactly 1, so the plug-in's delay is a whole number of samples, and a burst's first
	-- sample steps out of silence through the fuzz: Ardour compensates the reported latency, so
	-- any offset is latency reported wrong...
	local found = offsets (starts, export[c])
	exportOffsets[c] = found
	local lo, hi = range (found)
	local n = 0; for _ in pairs (found) do n = n + 1 end
	print (string.format ("%s: export %s: %d of %d bursts, offset from the take %s..%s samples", format,
	                      channelName[c], n, bursts, tostring (lo or "-"), tostring (hi or "-")))
	if n ~= bursts or lo ~= 0 or hi ~= 0 then allInPlace = false end

	-- ...and each one the pedal's sound: far from the take's pure tone (its gains are shown).
	local worst, first, quietGain, loudGain = math.huge
	for k, t in ipairs (starts) do
		local at = t + (found[k] or 0)
		local takeDistortion, takeLevel = burstTone (take[c], t, c)
		local distortion, level = burstTone (export[c], at, c)
		if takeDistortion > -60 then takeClean = false end
		if k == 1 then first = distortion end
		worst = math.min (worst, distortion)
		if k % 2 == 1 then quietGain = math.min (quietGain or math.huge, level - takeLevel)
		else loudGain = math.min (loudGain or math.huge, level - takeLevel) end
	end
	-- From its first sample, the first burst sounds as the third, which has the same input and
	-- also follows silence the pedal has settled in (a render that began dry, or faded the pedal
	-- in, differs).
	local a1, a3 = starts[1] + (found[1] or 0), starts[3] + (found[3] or 0)
	local r, s = 0, 0
	for i = 0, burstLength + 999 do
		local v1, v3 = export[c][a1 + i] or 0, export[c][a3 + i] or 0
		r, s = r + (v1 - v3) ^ 2, s + v3 * v3
	end
	print (string.format ("%s: export %s: harmonics and noise against the tone: first burst %+.1f dB, least %+.1f dB; gain over the take: quiet bursts %+.1f dB, loud %+.1f dB; first burst against the third %.1f dB",
	                      format, channelName[c], first, worst, quietGain, loudGain, dB (r / s)))
	if worst < -40 then everyBurstFuzzed = false end
	if dB (r / s) > -30 then startsFuzzed = false end
end

check ("the take is the generator's pure tones (the yardstick for the pedal's sound)", takeClean)
check ("the export has every burst where the take has it, to the sample: the plug-in's delay is the latency it reports", allInPlace)
check ("every burst of the export is the pedal's sound, not the dry take", everyBurstFuzzed)
check ("the export has the pedal's sound from its start: its first burst (25 ms in) sounds as the third from the burst's first sample", startsFuzzed)

-- The real-time pass. Ardour places the take of a track fed by another exactly, so the pass
-- should start where the take does. In real time the stream follows the dummy backend's clock,
-- whose rate wanders with the machine's load, and the stream's alignment with it by a few
-- samples: so each burst is compared with the export at its own whole-sample lag (the least
-- squared difference near the burst starts' offset), and the lags are reported. Of a pass the
-- stream started again in, the bursts it left alone are held (in place, and within -20 dB of
-- the export); at least half of them must be.
local tolerance = 24   -- samples, half a millisecond
local placed, residualOk = true, true
for c = 1, 2 do
	local starts = onsets (take[c], 0.015)
	local found = offsets (starts, pass[c])
	local e, p = export[c], pass[c]
	local measured = {}

	local function squaredDifference (lag, a, b)
		local rr, ss = 0, 0
		for i = a, b do
			local q = p[i + lag]
			if q == nil then return nil end
			local v = e[i]; rr = rr + (v - q) ^ 2; ss = ss + v * v
		end
		return rr, ss
	end

	for k, t in ipairs (starts) do
		if found[k] and exportOffsets[c][k] then
			local a = t + exportOffsets[c][k] - 200
			local b = a + burstLength + 2200
			local guess, best = found[k] - exportOffsets[c][k]
			for lag = guess - 32, guess + 32 do
				local rr, ss = squaredDifference (lag, a, b)
				if rr and (not best or rr < best.r) then best = { lag = lag, r = rr, s = ss } end
			end
			if best then
				best.fromTake = best.lag + exportOffsets[c][k]
				measured[#measured + 1] = best
			end
		end
	end

	local r, s, worst, held, lo, hi = 0, 0, -math.huge, 0
	for _, m in ipairs (measured) do
		if passClean or (math.abs (m.fromTake) <= tolerance and dB (m.r / m.s) <= -20) then
			held = held + 1
			r, s = r + m.r, s + m.s
			worst = math.max (worst, dB (m.r / m.s))
			lo, hi = math.min (lo or m.fromTake, m.fromTake), math.max (hi or m.fromTake, m.fromTake)
		end
	end

	if held < (passClean and bursts or bursts // 2) then
		print (format .. ": pass " .. channelName[c] .. " (" .. passState .. "): " .. held .. " of " .. bursts .. " bursts to compare")
		placed, residualOk = false, false
	else
		print (string.format ("%s: pass %s (%s): %d bursts at %+d..%+d samples from the take's%s; residual against the export %.1f dB over all, worst burst %.1f dB",
		                      format, channelName[c], passState, held, lo, hi,
		                      held < #measured and (", " .. (#measured - held) .. " left out") or "", dB (r / s), worst))
		if lo < -tolerance or hi > tolerance then placed = false end
		if dB (r / s) > -20 or (passClean and worst > -10) then residualOk = false end
	end
end

if passClean then
	check ("the real-time pass has every burst within " .. tolerance .. " samples of the take: the plug-in's delay in real time is the latency it reports", placed)
	check ("the export sounds as the real-time pass: residual under -20 dB over all, under -10 dB in every burst", residualOk)
else
	check ("the real-time pass, which the stream started again in, has at least half its bursts within " .. tolerance
	       .. " samples of the take and within -20 dB of the export: the plug-in's delay in real time is the latency it reports,"
	       .. " and real time sounds as the export", placed and residualOk)
end
