-- Korvane in Ardour: one step of the session test, run by ardour7-lua on
-- Ardour's "None (Dummy)" audio backend (ardour-session-test.sh runs both).
--
--   KV_STEP=create  a new session with Korvane on a MIDI track; the factory
--                   kit "909" from Ardour's preset list; Kick Decay turned up
--                   to 0.8 of its travel (1.64 s); save.
--   KV_STEP=reopen  the saved session in a fresh process; Ardour's view of
--                   the parameters (VST3); a snapshot "reopened", whose
--                   plug-in state must equal the one saved by "create".
--
-- Environment: KV_STEP, KV_FORMAT (VST3 or LV2), KV_SESSION_DIR.
-- Prints "KV: ..." lines; the last line of a step that passed is
-- "KV-PASSED <step>".

local step = assert(os.getenv("KV_STEP"), "KV_STEP is not set")
local format = assert(os.getenv("KV_FORMAT"), "KV_FORMAT is not set")
local session_dir = assert(os.getenv("KV_SESSION_DIR"), "KV_SESSION_DIR is not set")
local session_name = "korvane"
local lv2_uri = "https://korvane.dev/plugins/korvane"

-- Kick Decay runs from 0.08 s to 3 s with its skew centre at 0.5 s: 0.8 of
-- its travel is 1.644 s. The kit "909" sets 0.45 s, the default is 0.55 s.
local decay_position = 0.8
local decay_seconds = 1.644
-- Values the kit "909" sets (everything else is the default): Kick Drive
-- 0.3 (default 0.1), Kick Pitch Env 36 st (default 30), Snare Snappy 0.85
-- (default 0.7).
local kit_values = { kick_drive = 0.3, kick_pitchAmt = 36.0, snare_snappy = 0.85 }

local failures = {}
local function check(ok, what)
	print(string.format("KV: %s %s", ok and "ok  " or "FAIL", what))
	if not ok then failures[#failures + 1] = what end
end
local function near(a, b, tolerance)
	return a ~= nil and b ~= nil and math.abs(a - b) <= tolerance
end

-- Some audio cycles, so that parameter changes queued for the plug-in reach
-- it and whatever it reports back reaches Ardour.
local function let_audio_run()
	assert(ARDOUR.LuaAPI.wait_for_process_callback(16, 10000), "the audio engine does not run")
end

--------------------------------------------------------------------------------
-- The plug-in's own state, as Ardour stored it in a session file.

local base64_table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
-- JUCE's MemoryBlock::toBase64Encoding: "<bytes>." and then six bits per
-- character, least significant first, from this table.
local juce_base64_table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"

-- Decodes six bits per character of tbl: standard base64 takes them most
-- significant first, JUCE's least significant first. Other characters
-- (line breaks, padding) are skipped; at most byte_limit bytes when given.
local function decode_bits(text, tbl, lsb_first, byte_limit)
	local value_of = {}
	for i = 1, #tbl do value_of[tbl:byte(i)] = i - 1 end
	local out, acc, nbits = {}, 0, 0
	for i = 1, #text do
		local v = value_of[text:byte(i)]
		if v then
			if lsb_first then
				acc = acc | (v << nbits)
				nbits = nbits + 6
				while nbits >= 8 do
					out[#out + 1] = string.char(acc & 0xff)
					acc, nbits = acc >> 8, nbits - 8
				end
			else
				acc, nbits = ((acc << 6) | v) & 0xffffff, nbits + 6
				if nbits >= 8 then
					nbits = nbits - 8
					out[#out + 1] = string.char((acc >> nbits) & 0xff)
				end
			end
		end
		if byte_limit and #out >= byte_limit then break end
	end
	return table.concat(out)
end

local function read_file(path)
	local f = io.open(path, "rb")
	if not f then return nil end
	local text = f:read("a")
	f:close()
	return text
end

-- Program, selected instrument and every parameter value from the XML in a
-- Korvane state block, or nil when there is none.
local function parse_state(bytes)
	local root = bytes and bytes:match("<PARAMS([^>]*)>")
	if not root then return nil end
	local state = {
		program = tonumber(root:match('program="(-?%d+)"')),
		selected = tonumber(root:match('selected="(-?%d+)"')),
		params = {}, count = 0,
	}
	for attributes in bytes:gmatch("<PARAM%s([^>]*)/>") do
		local id, value = attributes:match('id="([^"]+)"'), attributes:match('value="([^"]+)"')
		if id and tonumber(value) then
			state.params[id] = tonumber(value)
			state.count = state.count + 1
		end
	end
	return state
end

-- Korvane's state as stored in <session_dir>/<snapshot>.ardour (VST3: the
-- base64 chunk in the session file; LV2: the state string in the state
-- folder the session file names).
local function saved_plugin_state(snapshot)
	local xml = read_file(session_dir .. "/" .. snapshot .. ".ardour")
	if not xml then return nil end
	local start, _, id = xml:find('<Processor id="(%d+)" name="Korvane"')
	if not start then return nil end
	local finish = xml:find("</Processor>", start, true)
	local block = xml:sub(start, finish)
	if format == "VST3" then
		local chunk = block:match("<chunk>([^<]+)</chunk>")
		return chunk and parse_state(decode_bits(chunk, base64_table, false))
	end
	local state_dir = block:match('state%-dir="([^"]+)"')
	local ttl = state_dir and read_file(session_dir .. "/plugins/" .. id .. "/" .. state_dir .. "/state.ttl")
	local encoded = ttl and ttl:match("<" .. lv2_uri:gsub("%p", "%%%0") .. ':StateString>%s*"([^"]+)"')
	if not encoded then return nil end
	local size, text = encoded:match("^(%d+)%.(.*)$")
	return size and parse_state(decode_bits(text, juce_base64_table, true, tonumber(size)))
end

--------------------------------------------------------------------------------
-- Korvane's parameters as Ardour shows them.

-- VST3: the plug-in parameter with this label, by its index among the
-- plug-in's parameters; Ardour's values are the normalised 0..1 positions.
local function vst3_index(plugin, label)
	for i = 0, plugin:parameter_count() - 1 do
		local port = plugin:nth_parameter(i, true)
		if plugin:parameter_label(port) == label then return i end
	end
end

-- LV2: Korvane's parameters are LV2 properties; Ardour makes one control per
-- property, named after the property's URI.
local function lv2_control(insert, id)
	local automatable = insert:to_automatable()
	for p in automatable:all_automatable_params():iter() do
		local c = automatable:automation_control(p, false)
		if not c:isnil() and c:name() == "property-" .. lv2_uri .. ":" .. id then return c end
	end
end

local function korvane_insert()
	local route = Session:route_by_name("Drums")
	assert(not route:isnil(), "no track \"Drums\"")
	local proc = route:nth_plugin(0)
	assert(not proc:isnil(), "Korvane is not on the track")
	return proc, proc:to_insert(), proc:to_insert():plugin(0)
end

local function vst3_view(proc, plugin, label)
	local index = vst3_index(plugin, label)
	return index and ARDOUR.LuaAPI.get_processor_param(proc, index, true)
end

--------------------------------------------------------------------------------

local function create()
	local info = ARDOUR.LuaAPI.new_plugin_info(format == "VST3" and "Korvane" or lv2_uri,
		format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2)
	assert(not info:isnil(), "Ardour does not list Korvane (" .. format .. ")")
	local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
		ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Drums",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	assert(tracks:size() == 1, "no MIDI track")
	local proc, insert, plugin = korvane_insert()
	let_audio_run()

	-- The kit from Ardour's preset list, as a user picks it.
	local preset = plugin:preset_by_label("909")
	assert(preset and preset.valid, "Ardour does not offer the kit \"909\"")
	check(plugin:load_preset(preset), "Ardour loads the preset \"909\" (" .. preset.uri .. ")")
	let_audio_run()
	if format == "VST3" then
		local drive = vst3_view(proc, plugin, "Kick Drive")
		check(near(drive, kit_values.kick_drive, 1e-3),
			string.format("Ardour shows the kit's Kick Drive after choosing \"909\" (%s)", tostring(drive)))
	end

	-- Kick Decay turned up, through Ardour's own control for it.
	if format == "VST3" then
		ARDOUR.LuaAPI.set_processor_param(proc, vst3_index(plugin, "Kick Decay"), decay_position)
	else
		lv2_control(insert, "kick_decay"):set_value(decay_seconds, PBD.GroupControlDisposition.NoGroup)
	end
	let_audio_run()
	if format == "VST3" then
		local decay = vst3_view(proc, plugin, "Kick Decay")
		check(near(decay, decay_position, 1e-3), string.format("Ardour shows the new Kick Decay (%s)", tostring(decay)))
	end

	Session:save_state("", false, false, false, false, false)
end

local function reopen()
	local proc, insert, plugin = korvane_insert()
	let_audio_run()
	if format == "VST3" then
		-- Read only after some audio cycles: whatever the plug-in reports to the
		-- host after the restore has arrived by then.
		local decay = vst3_view(proc, plugin, "Kick Decay")
		local drive = vst3_view(proc, plugin, "Kick Drive")
		check(near(decay, decay_position, 1e-3), string.format("Ardour shows the saved Kick Decay (%s)", tostring(decay)))
		check(near(drive, kit_values.kick_drive, 1e-3), string.format("Ardour shows the saved Kick Drive (%s)", tostring(drive)))
		let_audio_run()
	end
	Session:save_state("reopened", false, false, false, false, false)
end

local function compare_saved_states()
	local saved = saved_plugin_state(session_name)
	local reopened = saved_plugin_state("reopened")
	check(saved ~= nil and saved.count == 103, "the saved session holds Korvane's state with its 103 parameters")
	check(reopened ~= nil and reopened.count == 103, "the reopened session's snapshot holds Korvane's state")
	if not saved or not reopened then return end

	local decay_tolerance = format == "VST3" and 5e-3 or 1e-4
	check(near(saved.params.kick_decay, decay_seconds, decay_tolerance),
		string.format("the saved state has the edited Kick Decay (%s s)", tostring(saved.params.kick_decay)))
	for id, value in pairs(kit_values) do
		check(near(saved.params[id], value, 1e-4),
			string.format("the saved state has the kit's %s (%s)", id, tostring(saved.params[id])))
	end

	check(reopened.program == saved.program and reopened.selected == saved.selected,
		string.format("program and instrument come back (%s/%s, saved %s/%s)", tostring(reopened.program),
			tostring(reopened.selected), tostring(saved.program), tostring(saved.selected)))
	local differing = {}
	for id, value in pairs(saved.params) do
		if not near(reopened.params[id], value, 1e-4 * math.max(1.0, math.abs(value))) then
			differing[#differing + 1] = string.format("%s %s -> %s", id, value, tostring(reopened.params[id]))
		end
	end
	table.sort(differing)
	check(#differing == 0, "every parameter comes back as saved"
		.. (#differing > 0 and (": " .. #differing .. " differ: " .. table.concat(differing, ", ")) or ""))
end

--------------------------------------------------------------------------------

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:start(false)
if step == "create" then
	assert(create_session(session_dir, session_name, 48000), "cannot create the session")
else
	assert(load_session(session_dir, session_name), "cannot open the session")
end

-- Every reference to a session object lives inside these calls and is
-- collected before the session closes.
local ok, err = pcall(step == "create" and create or reopen)
collectgarbage()
collectgarbage()
close_session()

if not ok then
	failures[#failures + 1] = tostring(err)
	print("KV: FAIL " .. tostring(err))
end
if step == "reopen" and ok then compare_saved_states() end
if #failures > 0 then
	error(#failures .. " check(s) failed in step " .. step)
end
print("KV-PASSED " .. step)
